// Minifies the text of every plain <script> element of a page, in place.
//   node MinifyScripts.js TERSER PAGE
// TERSER is Debian's bundle of terser (node-terser), which needs NODE_PATH
// to name Debian's Node.js modules. What the scripts share with the page and
// its tests keeps its name: properties, element ids, storage keys, and the
// runtime's global createTimeCalc.
"use strict";
const fs = require("fs");

const [terserPath, pagePath] = process.argv.slice(2);
const terser = require(terserPath);
const open = "<script>";
const close = "</script>";

async function minifyScripts(page) {
  let result = "";
  let from = 0;
  for (let start; (start = page.indexOf(open, from)) >= 0;) {
    const end = page.indexOf(close, start);
    if (end < 0) {
      throw new Error("a <script> element is not closed");
    }
    const script = page.slice(start + open.length, end);
    const minified = await terser.minify(script, { ecma: 2020, compress: { passes: 2 }, mangle: true });
    result += page.slice(from, start) + open + minified.code;
    from = end;
  }
  return result + page.slice(from);
}

minifyScripts(fs.readFileSync(pagePath, "utf8")).then(
  (page) => fs.writeFileSync(pagePath, page),
  (error) => {
    console.error(`${pagePath}: ${error.message}`);
    process.exit(1);
  });
