// Makes the page from its template (src/platform/Browser.html), for one of
// its two uses: the page that players download (`page`) and the site's
// index.html (`site`).
//   node AssemblePage.js TERSER page|site TEMPLATE PROGRAM_SCRIPT PROGRAM FILE_NAME OUTPUT SCRIPT...
//
// The template's slots, each filled here and nowhere else:
//   {{results file}}     the results file's name
//   {{program script}}   what runs the program (PROGRAM_SCRIPT)
//   {{page script}}      the page's own scripts (SCRIPT...), as one
//   {{program}}          the program's bytes (PROGRAM, .wasm), as base64
//   {{opening}}          what the program shows before its first question
//   {{#page}}...{{/page}} and {{#site}}...{{/site}}: kept for that use only
// The scripts are minified with TERSER, Debian's bundle of terser
// (node-terser, which needs NODE_PATH to name Debian's Node.js modules): what
// the scripts share with the page and its tests keeps its name (properties,
// element ids, storage keys, the program script's global timecalcProgram).
// The opening is the program's own: the program runs here, once, up to its
// first question, as the page runs it.
"use strict";
const fs = require("fs");
const vm = require("vm");

const [terserPath, use, templatePath, programScriptPath, programPath, fileName, outputPath,
  ...scriptPaths] = process.argv.slice(2);
const terser = require(terserPath);

// What the program shows until it first awaits an answer, run by its script
// as the page runs it.
function opening(programScript, program) {
  const context = vm.createContext({ TextDecoder, TextEncoder, WebAssembly });
  const timecalcProgram = vm.runInContext(`${programScript}; timecalcProgram`, context);
  const decoder = new TextDecoder("utf-8", { fatal: true });
  let text = "";
  let awaited = false;
  const fail = (why) => () => {
    throw new Error(why);
  };
  timecalcProgram(program, {
    show(shown) {
      text += decoder.decode(shown, { stream: true });
    },
    save: fail("the program saved a file before its first question"),
    awaiting() {
      awaited = true;
    },
    end: fail("the program ended before its first question"),
  }).start();
  if (!awaited) {
    throw new Error("the program asked nothing");
  }
  return text + decoder.decode();
}

// Text as HTML shows it: as the content of a <pre>, whose first line end a
// browser drops, or of an element.
function escaped(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}
function preContent(text) {
  return text.startsWith("\n") ? "\n" + escaped(text) : escaped(text);
}

async function minified(script) {
  const result = await terser.minify(script, { ecma: 2020, compress: { passes: 2 }, mangle: true });
  if (result.code.includes("</script")) {
    throw new Error("a script would end its element early");
  }
  return result.code;
}

async function assemble() {
  if (use !== "page" && use !== "site") {
    throw new Error(`the page is made for "page" or "site", not "${use}"`);
  }
  const other = use === "page" ? "site" : "page";
  const programScript = fs.readFileSync(programScriptPath, "utf8");
  const program = fs.readFileSync(programPath);
  const scripts = scriptPaths.map((path) => fs.readFileSync(path, "utf8"));
  const values = {
    "results file": escaped(fileName),
    "program script": await minified(programScript),
    "page script": await minified(scripts.join("\n")),
    "program": program.toString("base64"),
    "opening": preContent(opening(programScript, program)),
  };
  let page = fs.readFileSync(templatePath, "utf8")
    .replace(new RegExp(`{{#${other}}}[^]*?{{/${other}}}`, "g"), "")
    .replace(new RegExp(`{{[#/]${use}}}`, "g"), "");
  const unfilled = new Set(Object.keys(values));
  // One pass, so that no value is ever read as a slot.
  page = page.replace(/{{([^{}]*)}}/g, (slot, name) => {
    if (!(name in values)) {
      throw new Error(`the template has a slot that nothing fills: ${slot}`);
    }
    unfilled.delete(name);
    return values[name];
  });
  if (unfilled.size > 0) {
    throw new Error(`the template has no slot for ${[...unfilled].join(", ")}`);
  }
  fs.writeFileSync(outputPath, page);
}

assemble().then(
  () => process.exit(0),
  (error) => {
    console.error(`${outputPath}: ${error.message}`);
    process.exit(1);
  });
