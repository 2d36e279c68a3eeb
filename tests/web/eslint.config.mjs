// ESLint's rules for the project's JavaScript: the page's own scripts, the
// build's Node.js steps and the site's service worker. ESLint's recommended
// rules, and a few that keep the code plain.
import js from "@eslint/js";
import globals from "globals";

const plain = {
  "eqeqeq": ["error", "always", { null: "ignore" }],
  "no-var": "error",
  "prefer-const": "error",
  "no-unused-vars": ["error", { caughtErrors: "none" }],
};

export default [
  js.configs.recommended,
  {
    files: ["src/platform/Browser.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser, timecalcProgram: "readonly" },
    },
    rules: plain,
  },
  {
    // The script before the page's own, which it gives timecalcProgram.
    files: ["src/platform/BrowserProgram.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
    rules: { ...plain, "no-unused-vars": ["error", { varsIgnorePattern: "^timecalcProgram$" }] },
  },
  {
    // Names for Emscripten's link, in its library's own form.
    files: ["src/platform/BrowserImports.js"],
    languageOptions: {
      sourceType: "script",
      globals: { mergeInto: "readonly", LibraryManager: "readonly" },
    },
    rules: plain,
  },
  {
    files: ["cmake/*.js"],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
    rules: plain,
  },
  {
    files: ["**/sw.js"],
    languageOptions: { sourceType: "script", globals: globals.serviceworker },
    rules: plain,
  },
];
