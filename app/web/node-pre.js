// Node has a fetch of its own, which this emscripten takes for a browser's and then asks for the
// wasm file by path, which fetch cannot do. Hidden here, the wasm is read from disk.
var fetch;

// The program sees the real environment (HOME, XDG_DATA_HOME, ...), not emscripten's stand-in, so
// the save file lands where the native program puts it.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  for (const key of Object.keys(process.env)) ENV[key] = process.env[key];
});
