// The FLTK screen's widgets: the controls and message box parts drawn in the classic manner, and
// the face and size that every text is drawn in. Used on the UI thread only.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/fl_draw.H>
#include <resdata.h>
#include <screen.h>
#include <screen_fltk.h>

#include <memory>
#include <string>
#include <vector>

namespace plat::screen {

// The classic face: grey 3-D surfaces, navy progress chunks.
inline const Fl_Color kNavy = fl_rgb_color(0, 0, 128);

// The face and size of every text, chosen once the display is open.
extern Fl_Font g_face;
extern int g_fontSize;

// The images of an icon group, one per size, the richest colour depth of each, largest first.
std::vector<const plat::res::IconImage*> IconImages(HICON icon);
// An RGBA picture of the icon at `size` pixels (or the nearest larger one), owned by the caller.
Fl_RGB_Image* IconPicture(HICON icon, int size);

// ---- controls ---------------------------------------------------------------------------------

class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h, bool isDefault)
      : Fl_Button(x, y, w, h), default_(isDefault) {}
  bool IsDefault() const { return default_; }
  void draw() override {
    // The default button carries an extra black frame around its 3-D face.
    if (default_) {
      fl_color(FL_BLACK);
      fl_rect(x(), y(), w(), h());
      const int X = x() + 1, Y = y() + 1, W = w() - 2, H = h() - 2;
      draw_box(value() ? FL_DOWN_BOX : FL_UP_BOX, X, Y, W, H, color());
    } else {
      draw_box(value() ? FL_DOWN_BOX : FL_UP_BOX, color());
    }
    draw_label(x() + 2, y() + 2, w() - 4, h() - 4);
    if (Fl::focus() == this) draw_focus(FL_UP_BOX, x() + 1, y() + 1, w() - 2, h() - 2);
  }

 private:
  bool default_;
};

class ProgressBar : public Fl_Widget {
 public:
  ProgressBar(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) { box(FL_THIN_DOWN_BOX); }
  void Set(int minimum, int maximum, int pos) {
    min_ = minimum;
    max_ = maximum;
    pos_ = pos;
    redraw();
  }
  double Minimum() const { return min_; }
  double Maximum() const { return max_; }
  double Value() const { return pos_; }
  void draw() override {
    draw_box();
    const int X = x() + 2, Y = y() + 2, W = w() - 4, H = h() - 4;
    // 32-bit positions: the fraction in double, exact for every value of the range.
    const double span = static_cast<double>(max_) - static_cast<double>(min_);
    const double fraction =
        span > 0 ? std::clamp((static_cast<double>(pos_) - min_) / span, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * W);
    const int chunk = std::max(H * 2 / 3, 4), gap = 2;
    fl_color(kNavy);
    for (int cx = 0; cx < filled; cx += chunk + gap)
      fl_rectf(X + cx, Y, std::min(chunk, filled - cx), H);
  }

 private:
  int min_ = 0, max_ = 100, pos_ = 0;
};

class IconView : public Fl_Widget {
 public:
  IconView(int x, int y, int w, int h, HICON icon) : Fl_Widget(x, y, w, h) {
    if (icon) picture_.reset(IconPicture(icon, 32));
  }
  void draw() override {
    if (picture_) picture_->draw(x() + (w() - picture_->w()) / 2, y() + (h() - picture_->h()) / 2);
  }

 private:
  std::unique_ptr<Fl_RGB_Image> picture_;
};

// The picture of a message box's icon, drawn in the classic manner.
class BoxIcon : public Fl_Widget {
 public:
  BoxIcon(int x, int y, UINT kind) : Fl_Widget(x, y, 32, 32), kind_(kind) {}
  void draw() override {
    const int X = x(), Y = y();
    fl_font(FL_HELVETICA_BOLD, 22);
    if (kind_ == MB_ICONERROR) {
      fl_color(FL_RED);
      fl_pie(X, Y, 32, 32, 0, 360);
      fl_color(FL_WHITE);
      fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
      fl_line(X + 10, Y + 10, X + 22, Y + 22);
      fl_line(X + 22, Y + 10, X + 10, Y + 22);
      fl_line_style(0);
    } else if (kind_ == MB_ICONEXCLAMATION) {
      fl_color(fl_rgb_color(255, 220, 0));
      fl_polygon(X + 16, Y + 1, X + 31, Y + 30, X + 1, Y + 30);
      fl_color(FL_BLACK);
      fl_loop(X + 16, Y + 1, X + 31, Y + 30, X + 1, Y + 30);
      fl_draw("!", X, Y + 6, 32, 24, FL_ALIGN_CENTER, nullptr, 0);
    } else if (kind_ == MB_ICONQUESTION || kind_ == MB_ICONINFORMATION) {
      fl_color(FL_WHITE);
      fl_pie(X, Y, 32, 32, 0, 360);
      fl_color(FL_BLACK);
      fl_arc(X, Y, 32, 32, 0, 360);
      fl_color(FL_BLUE);
      fl_font(FL_TIMES_BOLD, 24);
      fl_draw(kind_ == MB_ICONQUESTION ? "?" : "i", X, Y, 32, 32, FL_ALIGN_CENTER, nullptr, 0);
    }
  }

 private:
  UINT kind_;
};

// Message box text with tabs laid out as columns: each column as wide as its widest cell.
class ColumnText : public Fl_Widget {
 public:
  ColumnText(int x, int y, const std::string& text) : Fl_Widget(x, y, 1, 1) {
    lines_ = fltk_text::Columns(text);
    fl_font(g_face, g_fontSize);
    gap_ = static_cast<int>(fl_width("n")) * 2;
    for (const auto& line : lines_) {
      for (std::size_t c = 0; c < line.size(); ++c) {
        if (widths_.size() <= c) widths_.push_back(0);
        widths_[c] = std::max(widths_[c], static_cast<int>(fl_width(line[c].c_str()) + 0.5));
      }
    }
    int width = 0;
    for (std::size_t c = 0; c < widths_.size(); ++c)
      width += widths_[c] + (c + 1 < widths_.size() ? gap_ : 0);
    size(std::max(width, 1), fl_height() * static_cast<int>(lines_.size()));
  }
  void draw() override {
    fl_font(g_face, g_fontSize);
    fl_color(FL_BLACK);
    const int lh = fl_height();
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      int cx = x();
      for (std::size_t c = 0; c < lines_[l].size(); ++c) {
        fl_draw(lines_[l][c].c_str(), cx, y() + static_cast<int>(l) * lh + lh - fl_descent());
        cx += widths_[c] + gap_;
      }
    }
  }

 private:
  std::vector<std::vector<std::string>> lines_;
  std::vector<int> widths_;
  int gap_ = 12;
};

// A message box's window: Return presses the focused button, else the default one.
class BoxWindow : public Fl_Double_Window {
 public:
  BoxWindow(int w, int h) : Fl_Double_Window(w, h) {}
  void SetDefault(Fl_Button* button) { default_ = button; }
  int handle(int event) override {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
        !Fl::event_state(FL_CTRL | FL_ALT | FL_META)) {
      Fl_Button* press = default_;
      for (int i = 0; i < children(); ++i)
        if (child(i) == Fl::focus())
          if (auto* focused = dynamic_cast<Fl_Button*>(child(i))) press = focused;
      if (press) press->do_callback();
      return 1;
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  Fl_Button* default_ = nullptr;
};

}  // namespace plat::screen
