// The functions the program imports from the page (module "page", as
// platform/Browser.cpp declares them), named to Emscripten's link, which
// checks that it knows every function a program imports. The page gives
// them (platform/BrowserProgram.js); these bodies are never used.
mergeInto(LibraryManager.library, {
  show() {},
  save() {},
  awaiting() {},
  end() {},
  takeAnswer() {},
});
