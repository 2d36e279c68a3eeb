// ESLint's rules for the project's JavaScript: the page's own script, the
// build's Node.js steps, the site's service worker and the unit tests' page
// side. ESLint's recommended rules, and a few that keep the code plain.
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
      globals: { ...globals.browser, createTimeCalc: "readonly" },
    },
    rules: plain,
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
    files: ["cmake/*.js", "bench/*.js"],
    languageOptions: { sourceType: "commonjs", globals: globals.node },
    rules: plain,
  },
  {
    files: ["**/sw.js"],
    languageOptions: { sourceType: "script", globals: globals.serviceworker },
    rules: plain,
  },
];
