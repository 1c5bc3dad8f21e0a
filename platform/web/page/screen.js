// The window model's dialogs drawn as HTML (the program's screen_web.cpp sends their state).
'use strict';

(function () {
  const Q8 = (window.Q8 = window.Q8 || {});
  Q8.screen = {
    // A box that says why the page cannot run, in place of the window.
    refuse(text) {
      const box = document.createElement('div');
      box.className = 'refusal';
      box.textContent = text;
      document.getElementById('desktop').appendChild(box);
    },
    ended(code) {},
  };
})();
