// The window model's dialogs drawn as HTML. The program's screen (screen_web.cpp) sends each
// window's state as JSON whenever it changes, and every message box it shows; this script draws
// them as classic dialogs on the page and sends the user's clicks and keys back through the
// program's q8_screen_* functions, which post them to the window model. The model decides what
// an input does (it ignores a click on a disabled button, for instance): the page only shows.
// The keys behave as in the desktop program's dialogs: Enter presses the focused push button,
// else the OK button; Escape goes to the window; Tab and Shift+Tab go round the enabled tab
// stops in the template's order; a control that is disabled while it has the focus keeps it.
'use strict';

(function () {
  const Q8 = (window.Q8 = window.Q8 || {});

  // ---- what the program's constants mean here -------------------------------------------------
  const WS_TABSTOP = 0x00010000, WS_BORDER = 0x00800000;
  const BS_TYPEMASK = 0xf, BS_DEFPUSHBUTTON = 0x1;
  const SS_TYPEMASK = 0x1f, SS_ICON = 0x3, SS_BITMAP = 0xe;
  const IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
  const MB_TYPEMASK = 0xf, MB_OKCANCEL = 0x1, MB_YESNO = 0x4;
  const MB_ICONMASK = 0xf0, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20;
  const MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40;
  const SC_MOVE = 0xf010;

  const desktop = () => document.getElementById('desktop');

  // Every window and box on the page, oldest first: the last is the active one, which the keys
  // go to. Boxes come and go with the program's; the page's own (refuse) stand among them.
  const stack = [];
  const views = new Map();  // hwnd -> DialogView
  const programBoxes = new Map();  // serial -> BoxView
  const icons = new Map();  // icon key -> [{size, bits, url}]
  let running = true;
  const errors = [];  // the program's last lines on standard error

  // ---- fonts ---------------------------------------------------------------------------------
  // A template's face where the browser has it, else faces of the same build; Japanese device
  // names take their glyphs from whatever face has them.
  function family(face) {
    const faces = [face, 'MS UI Gothic', 'Tahoma', 'Segoe UI', 'Liberation Sans', 'Arial',
      'IPAPGothic', 'Noto Sans CJK JP'];
    return faces.filter((f, i) => f && faces.indexOf(f) === i).map((f) => `"${f}"`).join(', ') +
        ', sans-serif';
  }

  // The pixel size of a point size on a 96-dpi screen, as the program rounds it.
  const pixels = (points) => Math.floor((points * 96 + 36) / 72);

  const metrics = new Map();
  let canvas = null;
  // The dialog manager's measure of a font: the average width of the 52 Latin letters, and the
  // line's height. The framework places the controls through it; the page draws in that font.
  function measureFont(face, points) {
    const key = face + '/' + points;
    if (metrics.has(key)) return metrics.get(key);
    canvas = canvas || document.createElement('canvas');
    const context = canvas.getContext('2d');
    const px = pixels(points);
    context.font = `${px}px ${family(face)}`;
    const letters = context.measureText('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz');
    const width = Math.floor((Math.floor(Math.floor(letters.width) / 26) + 1) / 2);
    const height =
        Math.ceil(letters.fontBoundingBoxAscent + letters.fontBoundingBoxDescent) || px + 3;
    const m = {face, points, px, width, height, css: `${px}px ${family(face)}`};
    metrics.set(key, m);
    return m;
  }

  // Text with the dialog's access keys ("&Yes"): the marked letter underlined, "&&" a plain '&'.
  function accessText(element, text) {
    element.textContent = '';
    let plain = '';
    for (let i = 0; i < text.length; ++i) {
      if (text[i] === '&' && i + 1 < text.length) {
        ++i;
        if (text[i] !== '&') {
          if (plain) element.append(plain);
          plain = '';
          const u = document.createElement('u');
          u.textContent = text[i];
          element.append(u);
          continue;
        }
      }
      plain += text[i];
    }
    if (plain) element.append(plain);
  }

  function accessKey(text) {
    for (let i = 0; i + 1 < text.length; ++i) {
      if (text[i] !== '&') continue;
      if (text[i + 1] === '&') {
        ++i;
        continue;
      }
      return text[i + 1].toLowerCase();
    }
    return '';
  }

  // ---- the program's functions ------------------------------------------------------------------
  function call(name, ...args) {
    if (!running || !window.Module || typeof window.Module['_' + name] !== 'function') return 0;
    return window.Module['_' + name](...args);
  }

  // ---- icons ----------------------------------------------------------------------------------
  function iconUrl(key, size) {
    const pictures = icons.get(key);
    if (!pictures || pictures.length === 0) return '';
    // The picture of that size with the most colours, else the nearest larger, else the largest.
    const fits = pictures.filter((p) => p.size >= size).sort((a, b) => a.size - b.size ||
        b.bits - a.bits);
    const pick = fits.length ? fits[0] : pictures.slice().sort((a, b) => b.size - a.size)[0];
    return pick.url;
  }

  // ---- drawing helpers -------------------------------------------------------------------------
  function element(tag, className, parent) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (parent) parent.appendChild(e);
    return e;
  }

  function place(e, r) {
    e.style.left = r.x + 'px';
    e.style.top = r.y + 'px';
    e.style.width = r.cx + 'px';
    e.style.height = r.cy + 'px';
  }

  // A window's frame: the title bar with its icon, title and close box, and the client area.
  function frame(kind) {
    const f = {};
    f.root = element('div', 'window ' + kind, desktop());
    f.root.tabIndex = -1;
    f.title = element('div', 'titlebar', f.root);
    f.icon = element('img', 'titleicon', f.title);
    f.icon.alt = '';
    f.icon.hidden = true;
    f.caption = element('span', 'caption', f.title);
    f.close = element('button', 'closebox', f.title);
    f.close.type = 'button';
    f.close.tabIndex = -1;
    f.close.title = 'Close';
    f.close.setAttribute('aria-label', 'Close');
    f.client = element('div', 'client', f.root);
    f.cover = element('div', 'cover', f.root);
    // A click on the frame's background leaves the focus where it is, as in a dialog.
    f.root.addEventListener('mousedown', (e) => {
      if (e.target === f.root || e.target === f.client || e.target.classList.contains('static'))
        e.preventDefault();
    });
    return f;
  }

  // Moves the frame by dragging its title bar; `done` gets the new top-left corner.
  function draggable(f, done) {
    f.title.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || e.target === f.close || e.target === f.icon) return;
      e.preventDefault();
      const startX = e.clientX, startY = e.clientY;
      const fromX = f.root.offsetLeft, fromY = f.root.offsetTop;
      f.title.setPointerCapture(e.pointerId);
      const move = (m) => {
        // The title bar stays on the page, where it can be taken again.
        const x = Math.min(Math.max(fromX + m.clientX - startX, -f.root.offsetWidth + 40),
            desktop().clientWidth - 40);
        const y = Math.min(Math.max(fromY + m.clientY - startY, 0), desktop().clientHeight - 20);
        f.root.style.left = x + 'px';
        f.root.style.top = y + 'px';
      };
      const up = () => {
        f.title.removeEventListener('pointermove', move);
        f.title.removeEventListener('pointerup', up);
        f.title.removeEventListener('pointercancel', up);
        if (f.root.offsetLeft !== fromX || f.root.offsetTop !== fromY)
          done(f.root.offsetLeft, f.root.offsetTop);
      };
      f.title.addEventListener('pointermove', move);
      f.title.addEventListener('pointerup', up);
      f.title.addEventListener('pointercancel', up);
    });
  }

  // ---- the stack of windows and boxes ----------------------------------------------------------
  function restack() {
    stack.forEach((s, i) => {
      s.frame.root.style.zIndex = String(10 + i);
      s.frame.root.classList.toggle('active', i === stack.length - 1);
    });
  }

  function push(surface) {
    stack.push(surface);
    restack();
    surface.activate();
  }

  function remove(surface) {
    const at = stack.indexOf(surface);
    if (at < 0) return;
    const wasActive = at === stack.length - 1;
    stack.splice(at, 1);
    surface.frame.root.remove();
    restack();
    if (wasActive && stack.length) stack[stack.length - 1].activate();
  }

  const active = () => stack[stack.length - 1] || null;

  // ---- the system menu -------------------------------------------------------------------------
  let openMenu = null;

  function closeMenu() {
    if (!openMenu) return;
    openMenu.root.remove();
    document.removeEventListener('mousedown', openMenu.outside, true);
    openMenu = null;
  }

  function showMenu(view, x, y) {
    closeMenu();
    const entries = view.state.menu || [];
    if (!entries.some((m) => !m.separator)) return;
    const menu = {view, items: [], at: -1};
    menu.root = element('div', 'menu', desktop());
    menu.root.setAttribute('role', 'menu');
    for (const m of entries) {
      if (m.separator) {
        if (menu.items.length) element('div', 'separator', menu.root);
        continue;
      }
      const item = element('div', 'item', menu.root);
      item.setAttribute('role', 'menuitem');
      // The text after a tab names a shortcut that the browser keeps for itself.
      const text = m.text.split('\t')[0];
      accessText(item, text);
      item.dataset.command = String(m.id);
      const index = menu.items.length;
      menu.items.push({element: item, id: m.id, key: accessKey(text)});
      item.addEventListener('mousemove', () => highlight(index));
      item.addEventListener('mousedown', (e) => e.preventDefault());
      item.addEventListener('click', () => choose(index));
    }
    const highlight = (i) => {
      menu.at = i;
      menu.items.forEach((it, k) => it.element.classList.toggle('highlighted', k === i));
    };
    const choose = (i) => {
      const id = menu.items[i].id;
      closeMenu();
      systemCommand(view, id);
    };
    menu.highlight = highlight;
    menu.choose = choose;
    menu.outside = (e) => {
      if (!menu.root.contains(e.target)) closeMenu();
    };
    document.addEventListener('mousedown', menu.outside, true);
    menu.root.style.left = x + 'px';
    menu.root.style.top = y + 'px';
    menu.root.style.font = view.font.css;
    openMenu = menu;
  }

  function menuKey(e) {
    const menu = openMenu;
    const n = menu.items.length;
    if (e.key === 'Escape' || (e.key === 'Alt' && !e.repeat)) {
      closeMenu();
    } else if (e.key === 'ArrowDown') {
      menu.highlight((menu.at + 1) % n);
    } else if (e.key === 'ArrowUp') {
      menu.highlight(menu.at <= 0 ? n - 1 : menu.at - 1);
    } else if (e.key === 'Enter' || e.key === ' ') {
      if (menu.at >= 0) menu.choose(menu.at);
    } else if (e.key.length === 1) {
      const i = menu.items.findIndex((it) => it.key && it.key === e.key.toLowerCase());
      if (i >= 0) menu.choose(i);
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  function systemCommand(view, id) {
    call('q8_screen_system_command', view.hwnd, id);
    // The window model has no window manager to move the window: the page does, with the keys,
    // as a desktop does after this entry.
    if ((id & 0xfff0) === SC_MOVE && view.state.enabled) view.startKeyboardMove();
  }

  // ---- a dialog of the program -----------------------------------------------------------------
  class DialogView {
    constructor(state) {
      this.hwnd = state.hwnd;
      this.state = state;
      const font = state.font || {face: '', points: 9};
      this.font = measureFont(font.face, font.points);
      this.frame = frame('dialog');
      const f = this.frame;
      f.root.dataset.hwnd = String(state.hwnd);
      f.root.dataset.template = String(state.template);
      f.root.style.font = this.font.css;
      f.client.style.lineHeight = this.font.height + 'px';
      f.client.style.width = state.rect.cx + 'px';
      f.client.style.height = state.rect.cy + 'px';
      this.controls = [];  // in the template's order
      this.focus = null;  // the control with the focus, also while it is disabled
      this.held = false;  // the focused control is disabled: the window holds the focus for it
      this.drawnIcons = [];
      this.pendingIcons = [];
      for (const c of state.controls) this.controls.push(this.makeControl(c));
      f.close.addEventListener('click', () => call('q8_screen_close', this.hwnd));
      f.icon.addEventListener('mousedown', (e) => {
        e.preventDefault();
        e.stopPropagation();
        this.menuAtIcon();
      });
      f.title.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        if (this.state.enabled) showMenu(this, e.clientX, e.clientY);
      });
      f.title.addEventListener('mousedown', () => {
        if (!this.isActive() && active()) active().flash();
      });
      f.cover.addEventListener('mousedown', (e) => {
        // A window under a modal box or dialog takes no input; the box in front says so.
        e.preventDefault();
        if (active() && active() !== this) active().flash();
      });
      f.root.addEventListener('focusin', (e) => {
        const cv = this.controls.find((c) => c.focusElement === e.target);
        if (cv) {
          this.focus = cv;
          this.held = false;
          this.showDefault();
        }
      });
      draggable(f, (x, y) => call('q8_screen_moved', this.hwnd, x, y));
      this.update(state, 'created');
      this.moveTo(state.rect);
      // The first enabled tab stop has the focus, as a dialog's initialisation leaves it.
      this.focus = this.controls.find((c) => c.tabStop() && c.enabled) || null;
    }

    isActive() {
      return active() === this;
    }

    moveTo(r) {
      this.frame.root.style.left = r.x + 'px';
      this.frame.root.style.top = r.y + 'px';
    }

    menuAtIcon() {
      if (!this.state.enabled) return;
      const r = this.frame.title.getBoundingClientRect();
      const d = desktop().getBoundingClientRect();
      showMenu(this, r.left - d.left, r.bottom - d.top);
    }

    makeControl(c) {
      const cv = {id: c.id, hwnd: c.hwnd, klass: c.class, style: c.style, enabled: true};
      const client = this.frame.client;
      let e;
      if (c.class === 'BUTTON') {
        e = element('button', 'push', client);
        e.type = 'button';
        e.addEventListener('click', () => {
          this.setFocus(cv);
          call('q8_screen_click', this.hwnd, cv.id);
        });
        cv.focusElement = e;
      } else if (c.class === 'STATIC' && (c.style & SS_TYPEMASK) === SS_ICON) {
        e = element('div', 'static icon', client);
        cv.picture = element('img', '', e);
        cv.picture.alt = '';
      } else if (c.class === 'STATIC' && (c.style & SS_TYPEMASK) === SS_BITMAP) {
        e = element('div', 'static bitmap', client);
      } else if (c.class === 'STATIC') {
        e = element('div', 'static', client);
      } else if (c.class === 'EDIT') {
        e = element('input', 'edit' + ((c.style & WS_BORDER) ? ' bordered' : ''), client);
        e.type = 'text';
        e.readOnly = true;
        e.spellcheck = false;
        cv.focusElement = e;
      } else if (c.class === 'COMBOBOX') {
        e = element('div', 'combo', client);
        cv.select = element('select', '', e);
        cv.select.addEventListener('change', () => {
          call('q8_screen_select', this.hwnd, cv.id, cv.select.selectedIndex);
        });
        cv.focusElement = cv.select;
      } else if (c.class === 'msctls_progress32') {
        e = element('div', 'progress' + ((c.style & WS_BORDER) ? ' bordered' : ''), client);
        e.setAttribute('role', 'progressbar');
        cv.fill = element('div', 'fill', e);
        // The classic chunks: two thirds of the bar's inner height wide, 2 pixels apart.
        e.style.setProperty('--chunk', Math.max(Math.floor((c.rect.cy - 4) * 2 / 3), 4) + 'px');
      } else {
        e = element('div', 'static', client);
      }
      if (cv.focusElement) cv.focusElement.tabIndex = -1;  // the page keeps the tab order
      e.dataset.id = String(c.id);
      cv.element = e;
      cv.tabStop = () => (cv.style & WS_TABSTOP) !== 0 && !!cv.focusElement;
      const r = Object.assign({}, c.rect);
      // A drop-down list's rectangle includes its list; closed it is one line high.
      if (c.class === 'COMBOBOX') r.cy = this.font.height + 8;
      place(e, r);
      return cv;
    }

    updateControl(cv, c) {
      const e = cv.element;
      cv.text = c.text;
      if (c.class === 'BUTTON' || (c.class === 'STATIC' && !cv.picture)) {
        if (cv.shownText !== c.text) {
          accessText(e, c.text);
          cv.shownText = c.text;
        }
      } else if (c.class === 'EDIT') {
        if (e.value !== c.text) e.value = c.text;
      } else if (c.class === 'COMBOBOX') {
        const s = cv.select;
        const same = s.options.length === c.items.length &&
            c.items.every((item, i) => s.options[i].text === item);
        if (!same) {
          s.textContent = '';
          for (const item of c.items) {
            const o = document.createElement('option');
            o.textContent = item;
            s.appendChild(o);
          }
        }
        if (s.selectedIndex !== c.selection) s.selectedIndex = c.selection;
      } else if (c.class === 'msctls_progress32') {
        // An empty range stands full once its position has reached the end, as the
        // desktop's bar shows it.
        const span = c.max - c.min;
        const fraction = span > 0 ? Math.min(Math.max((c.pos - c.min) / span, 0), 1) :
            (c.pos >= c.max ? 1 : 0);
        cv.fill.style.width = (fraction * 100).toFixed(3) + '%';
        e.setAttribute('aria-valuemin', String(c.min));
        e.setAttribute('aria-valuemax', String(c.max));
        e.setAttribute('aria-valuenow', String(c.pos));
      }
      if (cv.picture && c.icon) {
        const url = iconUrl(c.icon, 32);
        if (cv.picture.getAttribute('src') !== url) cv.picture.src = url;
      }
      if (c.enabled !== cv.enabled) this.enableControl(cv, c.enabled);
    }

    enableControl(cv, enabled) {
      cv.enabled = enabled;
      const e = cv.focusElement;
      cv.element.classList.toggle('disabled', !enabled);
      if (!e) return;
      if (!enabled) {
        if (this.focus === cv) {
          // The control keeps the focus while disabled: the window holds it meanwhile, so that
          // no other control shows it, Enter still goes to it and Tab goes on from it.
          this.held = true;
          if (this.isActive()) this.frame.root.focus({preventScroll: true});
        }
        e.disabled = true;
      } else {
        e.disabled = false;
        if (this.focus === cv && this.held) {
          this.held = false;
          if (this.isActive()) e.focus({preventScroll: true});
        }
      }
    }

    update(state, change) {
      this.state = state;
      const f = this.frame;
      if (f.caption.textContent !== state.title) f.caption.textContent = state.title;
      const url = state.smallIcon ? iconUrl(state.smallIcon, 16) : '';
      f.icon.hidden = !url;
      if (url && f.icon.getAttribute('src') !== url) f.icon.src = url;
      f.root.classList.toggle('disabled', !state.enabled);
      f.close.disabled = !state.enabled;
      for (const c of state.controls) {
        const cv = this.controls.find((v) => v.hwnd === c.hwnd);
        if (cv) this.updateControl(cv, c);
      }
      if (change === 'moved') this.moveTo(state.rect);
      if (change === 'painted') {
        // What the window painted this time replaces what it painted before.
        for (const i of this.drawnIcons) i.remove();
        this.drawnIcons = this.pendingIcons.map((d) => {
          const img = element('img', 'drawn', f.client);
          img.alt = '';
          img.src = iconUrl(d.icon, 32);
          img.style.left = d.x + 'px';
          img.style.top = d.y + 'px';
          return img;
        });
        this.pendingIcons = [];
      }
      this.showDefault();
    }

    // The button that Enter presses shows the default frame: the focused push button, else the
    // dialog's OK button.
    enterTarget() {
      if (this.focus && this.focus.klass === 'BUTTON') return this.focus.id;
      return IDOK;
    }

    showDefault() {
      const target = this.enterTarget();
      for (const cv of this.controls) {
        if (cv.klass !== 'BUTTON') continue;
        cv.element.classList.toggle('default', cv.id === target);
        cv.element.classList.toggle('focused', cv === this.focus && !this.held);
      }
    }

    setFocus(cv) {
      this.focus = cv;
      this.held = !cv.enabled;
      if (this.isActive()) {
        if (cv.enabled) {
          cv.focusElement.focus({preventScroll: true});
          // Tab into a line of text selects it, as a dialog does.
          if (cv.klass === 'EDIT') cv.focusElement.select();
        } else {
          this.frame.root.focus({preventScroll: true});
        }
      }
      this.showDefault();
    }

    // Tab and Shift+Tab: the next enabled tab stop in the template's order, round the end.
    moveFocus(backward) {
      const n = this.controls.length;
      if (n === 0) return;
      let at = this.controls.indexOf(this.focus);
      if (at < 0) at = backward ? 0 : n - 1;
      for (let step = 1; step <= n; ++step) {
        const cv = this.controls[(((backward ? at - step : at + step) % n) + n) % n];
        if (cv.tabStop() && cv.enabled) {
          this.setFocus(cv);
          return;
        }
      }
    }

    // The window is in front again (at first, or after a box or dialog over it closed): the
    // focus goes back to its control, or stays with the window for a control that is disabled.
    activate() {
      if (this.focus && this.focus.enabled) {
        this.held = false;
        this.focus.focusElement.focus({preventScroll: true});
      } else {
        this.held = !!this.focus;
        this.frame.root.focus({preventScroll: true});
      }
      this.showDefault();
    }

    flash() {
      const root = this.frame.root;
      root.classList.remove('flash');
      void root.offsetWidth;  // restarts the animation
      root.classList.add('flash');
    }

    key(e) {
      if (this.moving) return this.moveKey(e);
      if (e.ctrlKey || e.metaKey) return false;
      if (e.altKey) {
        if (e.key === ' ' || e.code === 'Space') {
          this.menuAtIcon();
          return true;
        }
        const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
        const item = (this.state.menu || []).find(
            (m) => !m.separator && letter && accessKey(m.text.split('\t')[0]) === letter);
        if (item) {
          systemCommand(this, item.id);
          return true;
        }
        return false;
      }
      if (e.key === 'Tab') {
        this.moveFocus(e.shiftKey);
        return true;
      }
      if (e.key === 'Enter') {
        call('q8_screen_click', this.hwnd, this.enterTarget());
        return true;
      }
      if (e.key === 'Escape') {
        call('q8_screen_escape', this.hwnd);
        return true;
      }
      return false;
    }

    // The arrow keys move the window, Enter leaves it there, Escape takes it back.
    startKeyboardMove() {
      this.moving = {x: this.frame.root.offsetLeft, y: this.frame.root.offsetTop};
      this.frame.root.classList.add('moving');
    }

    moveKey(e) {
      const root = this.frame.root;
      const step = {ArrowLeft: [-8, 0], ArrowRight: [8, 0], ArrowUp: [0, -8], ArrowDown: [0, 8]};
      if (step[e.key]) {
        root.style.left = root.offsetLeft + step[e.key][0] + 'px';
        root.style.top = Math.max(0, root.offsetTop + step[e.key][1]) + 'px';
      } else if (e.key === 'Enter' || e.key === 'Escape') {
        const from = this.moving;
        this.moving = null;
        root.classList.remove('moving');
        if (e.key === 'Escape') {
          root.style.left = from.x + 'px';
          root.style.top = from.y + 'px';
        } else if (root.offsetLeft !== from.x || root.offsetTop !== from.y) {
          call('q8_screen_moved', this.hwnd, root.offsetLeft, root.offsetTop);
        }
      }
      return true;
    }

    drawIcon(x, y, icon) {
      this.pendingIcons.push({x, y, icon});
    }
  }

  // ---- message boxes -------------------------------------------------------------------------
  // The classic pictures of a box's kinds, drawn as the desktop draws them.
  const pictures = {
    [MB_ICONERROR]: '<circle cx="16" cy="16" r="15" fill="#e00" stroke="#800" stroke-width="1"/>' +
        '<path d="M10 10L22 22M22 10L10 22" stroke="#fff" stroke-width="4" ' +
        'stroke-linecap="round"/>',
    [MB_ICONEXCLAMATION]: '<path d="M16 1.5L31 30H1Z" fill="#ffdc00" stroke="#000" ' +
        'stroke-linejoin="round"/><rect x="14.2" y="10" width="3.6" height="12" rx="1.2"/>' +
        '<circle cx="16" cy="25.8" r="2"/>',
    [MB_ICONINFORMATION]: '<circle cx="16" cy="16" r="15" fill="#fff" stroke="#000"/>' +
        '<circle cx="16" cy="8.5" r="2.4" fill="#00f"/>' +
        '<path d="M12.5 13H18V23.5H20V26H12V23.5H14V15.5H12.5Z" fill="#00f"/>',
    [MB_ICONQUESTION]: '<circle cx="16" cy="16" r="15" fill="#fff" stroke="#000"/>' +
        '<text x="16" y="24" text-anchor="middle" font-family="Times New Roman, serif" ' +
        'font-weight="bold" font-size="24" fill="#00f">?</text>',
  };

  const kindNames = {
    [MB_ICONERROR]: 'error', [MB_ICONEXCLAMATION]: 'exclamation',
    [MB_ICONINFORMATION]: 'information', [MB_ICONQUESTION]: 'question',
  };

  class BoxView {
    // `box`: {caption, text, type, owner}; `answer(result)` takes the user's answer.
    constructor(box, answer) {
      this.box = box;
      this.onAnswer = answer;
      this.answered = false;
      this.font = measureFont('', 9);
      this.frame = frame('messagebox');
      const f = this.frame;
      f.root.setAttribute('role', 'alertdialog');
      f.root.style.font = this.font.css;
      f.caption.textContent = box.caption;
      const buttons = box.type & MB_TYPEMASK;
      const labels = buttons === MB_OKCANCEL ? [['OK', IDOK], ['Cancel', IDCANCEL]] :
          buttons === MB_YESNO ? [['&Yes', IDYES], ['&No', IDNO]] : [['OK', IDOK]];
      // The close box and Escape answer as Cancel would, or OK where OK is the only answer.
      this.closeAnswer =
          buttons === MB_YESNO ? 0 : buttons === MB_OKCANCEL ? IDCANCEL : IDOK;
      f.close.disabled = !this.closeAnswer;
      f.close.addEventListener('click', () => {
        if (this.closeAnswer) this.answer(this.closeAnswer);
      });
      const body = element('div', 'boxbody', f.client);
      const content = element('div', 'boxcontent', body);
      const kind = box.type & MB_ICONMASK;
      if (kindNames[kind]) f.root.dataset.kind = kindNames[kind];
      if (pictures[kind]) {
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('class', 'boxicon');
        svg.setAttribute('viewBox', '0 0 32 32');
        svg.setAttribute('width', '32');
        svg.setAttribute('height', '32');
        svg.setAttribute('aria-hidden', 'true');
        svg.innerHTML = pictures[kind];
        content.appendChild(svg);
      }
      // Tabs lay the text out in columns, each as wide as its widest cell.
      const text = element('table', 'boxtext', content);
      for (const line of box.text.split('\n')) {
        const row = text.insertRow();
        for (const cell of line.split('\t')) row.insertCell().textContent = cell;
      }
      const row = element('div', 'boxbuttons', body);
      this.buttons = labels.map(([label, id], i) => {
        const b = element('button', 'push', row);
        b.type = 'button';
        b.tabIndex = -1;
        b.dataset.id = String(id);
        accessText(b, label);
        b.addEventListener('click', () => this.answer(id));
        b.addEventListener('focus', () => this.showFocus(i));
        return {element: b, id, key: accessKey(label)};
      });
      this.focus = 0;
      f.root.addEventListener('mousedown', (e) => {
        if (!e.target.closest('button')) e.preventDefault();
      });
      draggable(f, () => {});
      this.center();
    }

    // Centred over its owner's window, or over the page.
    center() {
      const root = this.frame.root;
      const owner = views.get(this.box.owner);
      const d = desktop();
      let over = {x: 0, y: 0, w: d.clientWidth, h: d.clientHeight};
      if (owner) {
        const o = owner.frame.root;
        over = {x: o.offsetLeft, y: o.offsetTop, w: o.offsetWidth, h: o.offsetHeight};
      }
      root.style.left = Math.max(0, Math.round(over.x + (over.w - root.offsetWidth) / 2)) + 'px';
      root.style.top = Math.max(0, Math.round(over.y + (over.h - root.offsetHeight) / 2)) + 'px';
    }

    showFocus(i) {
      this.focus = i;
      this.buttons.forEach((b, k) => {
        b.element.classList.toggle('default', k === i);
        b.element.classList.toggle('focused', k === i);
      });
    }

    activate() {
      this.buttons[this.focus].element.focus({preventScroll: true});
      this.showFocus(this.focus);
    }

    flash() {
      DialogView.prototype.flash.call(this);
    }

    answer(result) {
      if (this.answered) return;
      this.answered = true;
      this.frame.root.classList.add('answered');
      this.onAnswer(result);
    }

    key(e) {
      if (e.ctrlKey || e.metaKey || e.altKey) return false;
      if (e.key === 'Tab') {
        const n = this.buttons.length;
        this.focus = (this.focus + (e.shiftKey ? n - 1 : 1)) % n;
        this.activate();
        return true;
      }
      if (e.key === 'Enter') {
        this.answer(this.buttons[this.focus].id);
        return true;
      }
      if (e.key === 'Escape') {
        if (this.closeAnswer) this.answer(this.closeAnswer);
        return true;
      }
      const letter = e.key.length === 1 ? e.key.toLowerCase() : '';
      const b = this.buttons.find((x) => x.key && x.key === letter);
      if (b) {
        this.answer(b.id);
        return true;
      }
      return false;
    }
  }

  // ---- the program's messages --------------------------------------------------------------
  function receive(text) {
    if (!running) return;
    const m = JSON.parse(text);
    if (m.what === 'window') {
      let view = views.get(m.window.hwnd);
      if (!view) {
        // Until its initialisation has run, a window is not shown.
        if (m.change !== 'created') return;
        view = new DialogView(m.window);
        views.set(view.hwnd, view);
        push(view);
        return;
      }
      view.update(m.window, m.change);
    } else if (m.what === 'destroyed') {
      const view = views.get(m.hwnd);
      if (!view) return;
      views.delete(m.hwnd);
      if (openMenu && openMenu.view === view) closeMenu();
      remove(view);
    } else if (m.what === 'box') {
      const box = m.box;
      const view = new BoxView(box, (result) => {
        // The box goes when the program has taken the answer and closed it.
        call('q8_screen_answer_box', box.serial, result);
      });
      view.frame.root.dataset.serial = String(box.serial);
      programBoxes.set(box.serial, view);
      push(view);
    } else if (m.what === 'boxClosed') {
      const view = programBoxes.get(m.serial);
      if (!view) return;
      programBoxes.delete(m.serial);
      remove(view);
    } else if (m.what === 'drawIcon') {
      const view = views.get(m.hwnd);
      if (view) view.drawIcon(m.x, m.y, m.icon);
    }
  }

  // The keys go to the window or box in front, wherever the page's focus is.
  document.addEventListener('keydown', (e) => {
    if (openMenu) {
      menuKey(e);
      return;
    }
    const surface = active();
    if (surface && surface.key(e)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);

  // A box of the page itself, in the program's style: resolves once the user has closed it.
  function pageBox(caption, text, type) {
    return new Promise((resolve) => {
      const view = new BoxView({caption, text, type, owner: 0}, () => {
        remove(view);
        resolve();
      });
      view.frame.root.classList.add('pagebox');
      push(view);
    });
  }

  function notice(lines) {
    let panel = document.querySelector('.notice');
    if (!panel) panel = element('div', 'notice', desktop());
    panel.textContent = '';
    for (const line of lines) element('p', '', panel).textContent = line;
    panel.setAttribute('role', 'status');
    return panel;
  }

  Q8.screen = {
    // From the program (screen_web.cpp), on the browser's main thread.
    receive,
    measure(face, points) {
      const m = measureFont(face, points);
      return (m.width << 16) | m.height;
    },
    workArea() {
      const d = desktop();
      return (Math.min(d.clientWidth, 0x7fff) << 16) | Math.min(d.clientHeight, 0xffff);
    },
    // One picture of an icon: its RGBA pixels, top row first.
    icon(key, width, height, bits, rgba) {
      const c = document.createElement('canvas');
      c.width = width;
      c.height = height;
      const data = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset,
          width * height * 4), width, height);
      c.getContext('2d').putImageData(data, 0, 0);
      if (!icons.has(key)) icons.set(key, []);
      icons.get(key).push({size: width, bits, url: c.toDataURL('image/png')});
    },
    // A line the program wrote on standard error.
    error(text) {
      errors.push(String(text));
      if (errors.length > 20) errors.shift();
    },

    // Why the page cannot run, or a step of it failed: a box with the reason and OK. Resolves
    // when the user has closed it.
    refuse(reason) {
      const text = reason instanceof Error ? reason.message : String(reason);
      return pageBox(document.title, text, MB_ICONEXCLAMATION);
    },
    // The program has ended: its window is gone, and the page says so.
    ended(code) {
      running = false;
      closeMenu();
      for (const view of views.values()) remove(view);
      views.clear();
      for (const view of programBoxes.values()) remove(view);
      programBoxes.clear();
      // A usage error (a wrong profile or time scale in the address) is the program's last word
      // on standard error, without its name in front; a crash is named as one, without its
      // details.
      let lines = ['The updater has ended. Reload the page to start it again.'];
      if (code === -1) {
        lines = ['The updater stopped on an internal error.', 'Reload the page to start it again.'];
      } else if (code) {
        // The option parser's pointer to --help means nothing in a page.
        const words = errors.filter((line) => !/^Run with --help/.test(line));
        const said = words.length ? words[words.length - 1].replace(/^q8updater: /, '') : '';
        lines = [said ? `The updater stopped: ${said}` : `The updater stopped with status ${code}.`,
          'Reload the page to start it again.'];
      }
      const panel = notice(lines);
      panel.dataset.code = String(code);
      const reload = element('button', 'push default', panel);
      reload.type = 'button';
      reload.textContent = 'Reload';
      reload.addEventListener('click', () => window.location.reload());
      reload.focus();
    },
  };
})();
