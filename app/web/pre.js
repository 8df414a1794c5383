// Runs before the game's main(): the save folder lives in IndexedDB, so the level reached and the
// queued analytics reports are there after a reload and a browser restart. main() waits for it.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir('/save');
  FS.mount(IDBFS, {}, '/save');
  addRunDependency('inkmarch-save');
  FS.syncfs(true, function (err) {
    // No IndexedDB (a private window, say): the game still plays, its save lasts the session.
    if (err) console.warn('inkmarch: the saved game could not be read from browser storage:', err);
    removeRunDependency('inkmarch-save');
  });
});

// Writes the save folder back to IndexedDB; a request made while a write runs is served after it.
Module.inkmarchSave = (function () {
  let running = false, again = false;
  const state = { written: 0, failed: 0 };
  function run() {
    running = true;
    again = false;
    FS.syncfs(false, function (err) {
      running = false;
      if (err) { state.failed++; console.warn('inkmarch: the game could not be saved in browser storage:', err); }
      else state.written++;
      if (again) run();
    });
  }
  state.request = function () { if (running) again = true; else run(); };
  return state;
})();

// Browsers keep a page's sound suspended until the person touches, clicks or types: the game's
// sound starts on the first such gesture (and again after the browser suspended it). A page
// without Web Audio plays silent; the game sees no device and carries on.
(function () {
  const gestures = ['pointerup', 'touchend', 'mousedown', 'keydown'];
  function resume() {
    const ctx = Module.SDL2 && Module.SDL2.audioContext;
    if (!ctx || ctx.state === 'running' || ctx.state === 'closed') return;
    const started = ctx.resume();
    if (started && started.catch) started.catch(function () {});
  }
  for (const g of gestures) addEventListener(g, resume, true);
})();
