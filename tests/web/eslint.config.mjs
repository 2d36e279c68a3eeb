// ESLint's rules for the project's JavaScript: the page's own scripts, the
// build's Node.js steps, the site's service worker and the unit tests' page
// side and unpacking. ESLint's recommended rules, and a few that keep the code plain.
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
      globals: { ...globals.browser, createTimeCalc: "readonly", unpackProgram: "readonly" },
    },
    rules: plain,
  },
  {
    // The script before the page's own, which it gives unpackProgram.
    files: ["src/platform/Unpack.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
    rules: { ...plain, "no-unused-vars": ["error", { varsIgnorePattern: "^unpackProgram$" }] },
  },
  {
    files: ["tests/PageConsole.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.browser, Module: "writable" },
    },
    rules: { ...plain, "no-var": "off", "no-unused-vars": "off" },
  },
  {
    files: ["cmake/*.js", "bench/*.js", "tests/UnpackTest.js"],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
    rules: plain,
  },
  {
    files: ["**/sw.js"],
    languageOptions: { sourceType: "script", globals: globals.serviceworker },
    rules: plain,
  },
];
