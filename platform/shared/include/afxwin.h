// The part of the MFC class library that the updater uses: strings, windows, dialogs and their
// controls, message maps, the application object and worker threads. The window model
// (platform/shared/src/mfc_*.cpp) keeps windows of its own and shows them through a screen
// (screen.h); on Windows the desktop program's windows are the system's own.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <functional>
#include <string>

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }
};

// Ids of the class library: the help command, and the id of controls that are never addressed.
constexpr UINT ID_HELP = 0xE146;
constexpr int IDC_STATIC = -1;

// ---- strings ------------------------------------------------------------------------------------
class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: converts like the original
  CString(const char* text, int length) : text_(text, static_cast<std::size_t>(length)) {}
  CString(const std::string& text) : text_(text) {}  // NOLINT

  // Printf-style formatting into this string.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  // Loads string-table entry `id`; false (and empty) when the table has none.
  BOOL LoadString(UINT id);

  int GetLength() const { return static_cast<int>(text_.size()); }
  BOOL IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  const char* GetString() const { return text_.c_str(); }
  operator const char*() const { return text_.c_str(); }  // NOLINT
  const std::string& str() const { return text_; }

  CString& operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
  }
  CString& operator+=(const char* text) {
    if (text) text_ += text;
    return *this;
  }
  CString& operator+=(const CString& text) {
    text_ += text.text_;
    return *this;
  }
  CString& operator+=(char c) {
    text_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) {
    return CString(a.text_ + b.text_);
  }
  friend CString operator+(const CString& a, const char* b) {
    return CString(a.text_ + (b ? b : ""));
  }
  friend CString operator+(const char* a, const CString& b) {
    return CString((a ? a : "") + b.text_);
  }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator==(const char* a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
  int Compare(const char* other) const { return text_.compare(other ? other : ""); }
  // The `length` bytes at `text` (none when text is null).
  void Assign(const char* text, std::size_t length);

 private:
  std::string text_;
};

// ---- message maps -------------------------------------------------------------------------------
class CCmdTarget;
// Every handler is reached through a thunk that the map's macros write; it casts the target back
// to the class that declared the map and calls the member with the arguments its kind takes.
using AFX_THUNK = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_*
  UINT nCode;     // notification code for WM_COMMAND
  UINT nID;       // control or command id for WM_COMMAND
  AFX_THUNK thunk;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define afx_msg

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass = theClass;                                                     \
    static_assert(sizeof(ThisClass) > 0);                                           \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                       \
  { 0, 0, 0, nullptr }                                                                          \
  }                                                                                             \
  ;                                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                           \
  }

#define AFX_THIS(t) static_cast<ThisClass*>(t)

#define ON_COMMAND(id, memberFxn)                                                                \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     (AFX_THIS(t)->*(memberFxn))();                                                              \
     return 0;                                                                                   \
   }},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)
#define ON_MESSAGE(message, memberFxn)                                                  \
  {static_cast<UINT>(message), 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
     return (AFX_THIS(t)->*(memberFxn))(w, l);                                          \
   }},
#define ON_WM_SYSCOMMAND()                                                 \
  {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
     AFX_THIS(t)->OnSysCommand(static_cast<UINT>(w), l);                   \
     return 0;                                                             \
   }},
#define ON_WM_PAINT()                                             \
  {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     AFX_THIS(t)->OnPaint();                                      \
     return 0;                                                    \
   }},
#define ON_WM_QUERYDRAGICON()                                             \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     return reinterpret_cast<LRESULT>(AFX_THIS(t)->OnQueryDragIcon());    \
   }},
#define ON_WM_DESTROY()                                             \
  {WM_DESTROY, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     AFX_THIS(t)->OnDestroy();                                      \
     return 0;                                                      \
   }},

class CObject {
 public:
  virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
 public:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // Finds the first entry for the message in this class's map and then its bases'.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, WPARAM wParam) const;
};

// ---- windows ------------------------------------------------------------------------------------
class CWnd;
class CMenu;

class CDataExchange {
 public:
  CDataExchange(CWnd* dlgWnd, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

class CMenu {
 public:
  HMENU m_hMenu = nullptr;
  BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, LPCSTR newItem = nullptr);
  HMENU GetSafeHmenu() const { return m_hMenu; }
};

class CDC {
 public:
  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon);

 protected:
  HWND m_hWnd = nullptr;
};

// Paints the window's client area between its construction and destruction.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Every operation is a message to the window: sent directly on the window's own (UI) thread,
  // queued for it from any other thread. A destroyed window takes none of them.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void SetWindowText(LPCSTR text);
  int GetWindowText(LPSTR buffer, int maxCount) const;
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsIconic() const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  CMenu* GetSystemMenu(BOOL revert);
  void GetClientRect(LPRECT rect) const;
  // A top-level window's place on the desktop. The desktop's window manager draws the frame
  // around it, so the window's rectangle is its client area.
  void GetWindowRect(LPRECT rect) const;
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  // Centres a dialog over its owner, or over the work area when it has none.
  void CenterWindow(CWnd* alternateOwner = nullptr);
  // A modal box owned by this window, shown by the window's UI thread; the caller blocks until
  // it is dismissed. Returns the button id, or 0 when the window is gone.
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
  virtual BOOL DestroyWindow();

  // The window procedure: the message map first, then the default handling.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg HCURSOR OnQueryDragIcon() { return nullptr; }
  LRESULT Default();

  CMenu m_systemMenu;
  UINT m_currentMessage = 0;
  WPARAM m_currentWParam = 0;
  LPARAM m_currentLParam = 0;
};

class CButton : public CWnd {};
class CEdit : public CWnd {};
class CStatic : public CWnd {};

class CComboBox : public CWnd {
 public:
  int AddString(LPCSTR text);
  void ResetContent();
  int GetCount() const;
  int GetLBText(int index, LPSTR buffer) const;
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const;
  int SetCurSel(int select);
  int GetCurSel() const;
};

// Binds control `id` of the dialog to `control` when the exchange runs the first time.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

namespace plat::res {
struct DialogTemplate;
}

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);

  // Runs the dialog on the calling thread, which is its UI thread, until EndDialog; the window is
  // destroyed before this returns. -1 when the template does not exist.
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // A dialog built from a template given in code rather than the program's resources.
  void InitModalIndirect(const plat::res::DialogTemplate* dialogTemplate, CWnd* parent = nullptr);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  UINT m_nIDHelp = 0;
  UINT m_lpszTemplateName = 0;
  CWnd* m_pParentWnd = nullptr;
  const plat::res::DialogTemplate* m_lpDialogTemplate = nullptr;
  int m_nModalResult = -1;
  bool m_ended = false;
};

// ---- application and threads --------------------------------------------------------------------
using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread : public CCmdTarget {
 public:
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  CWnd* m_pMainWnd = nullptr;
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }
};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;
  BOOL InitInstance() override;
  HICON LoadIcon(UINT id) const;
  // The program carries no help file: there is nothing to show.
  afx_msg void OnHelp() {}
  LPCSTR m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

 private:
  std::string appName_;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
void AfxEnableControlContainer();
// The program's entry: runs the application object's InitInstance and returns the exit code.
int AfxWinMain(int argc, char** argv);
// Starts `proc(param)` on a new thread that runs at once; its thread object deletes itself.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
// Number of threads started by AfxBeginThread that have not yet ended.
int AfxGetRunningThreadCount();
// A box with no owner window, captioned with the application's name.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// Handles queued messages of the calling (UI) thread until `done` says so.
void AfxPumpMessagesUntil(const std::function<bool()>& done);
