// Makes the site's guide page from the players' guide in plain text, so that
// a phone player, who downloads no archive, can read it too:
//   node GuidePage.js GUIDE.txt guide.html [FIRST-SECTION...]
// The FIRST-SECTIONs, headings of sections, come first, in that order: the
// site's visitors play in the browser, and read of downloads after. The
// list of the sections comes after the first, folded: a phone's screen
// opens with playing.
//
// The guide's plain-text layout is kept: a title underlined with "=", a
// heading underlined with "-", paragraphs, and indented blocks (examples,
// command lines, lists of reasons), which stay as they are typed. The page
// gets a list of its sections, and a link back to TimeCalc (back in the
// tab's history, where TimeCalc opened it).
"use strict";
const fs = require("fs");

const [source, destination, ...firstSections] = process.argv.slice(2);
const escape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const idOf = (heading) => heading.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");

// Blocks of lines between empty lines.
const blocks = [];
let block = [];
for (const line of fs.readFileSync(source, "utf8").replace(/\r\n/g, "\n").split("\n")) {
  if (line.trim() === "") {
    if (block.length > 0) {
      blocks.push(block);
    }
    block = [];
  } else {
    block.push(line.trimEnd());
  }
}
if (block.length > 0) {
  blocks.push(block);
}

let title = "";
const preface = [];  // what comes before the first section
const parts = [];  // each section: its heading and its HTML
for (const lines of blocks) {
  const into = parts.length > 0 ? parts[parts.length - 1].html : preface;
  if (lines.length === 2 && /^=+$/.test(lines[1])) {
    title = lines[0];
  } else if (lines.length === 2 && /^-+$/.test(lines[1])) {
    parts.push({ heading: lines[0], html: [`<h2 id="${idOf(lines[0])}">${escape(lines[0])}</h2>`] });
  } else if (lines.some((line) => /^\s/.test(line))) {
    into.push(`<pre>${escape(lines.join("\n"))}</pre>`);
  } else {
    into.push(`<p>${escape(lines.join(" "))}</p>`);
  }
}
if (title === "" || parts.length === 0) {
  console.error(`${source}: no title, or no sections, in the guide's layout`);
  process.exit(1);
}
for (const firstSection of [...firstSections].reverse()) {
  const at = parts.findIndex((part) => part.heading === firstSection);
  if (at < 0) {
    console.error(`${source}: no section "${firstSection}"`);
    process.exit(1);
  }
  parts.unshift(...parts.splice(at, 1));
}
const sections = parts.map((part) => part.heading);
const contents = sections.map((s) => `  <li><a href="#${idOf(s)}">${escape(s)}</a></li>`);
const contentsList = `<nav aria-label="Sections">
<details><summary>All sections</summary>
<ul>
${contents.join("\n")}
</ul>
</details>
</nav>`;
const body = [...preface, ...parts[0].html, contentsList,
  ...parts.slice(1).flatMap((part) => part.html)];

// "Back to TimeCalc" goes back in the tab's history where the guide was
// opened from this copy's TimeCalc: the page is then the one the player
// left, run and all, rather than a new history entry. The page's policy
// lets this script alone run, by its hash.
const backScript = `document.querySelectorAll('a[href="./"]').forEach((link) => {
  link.addEventListener("click", (event) => {
    const folder = (address) => address.replace(/[?#].*$/, "").replace(/[^/]*$/, "");
    if (document.referrer && folder(document.referrer) === folder(location.href) &&
        history.length > 1) {
      event.preventDefault();
      history.back();
    }
  });
});`;
const backScriptHash = require("crypto").createHash("sha256").update(backScript).digest("base64");

fs.writeFileSync(destination, `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="description" content="How to use TimeCalc: what to type, the review, the results file, and TimeCalc on a phone, in a browser, on Windows and on Linux.">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'sha256-${backScriptHash}'; style-src 'unsafe-inline'; img-src 'self'">
<meta name="theme-color" content="#1d3557">
<link rel="icon" href="icon-192.png">
<title>${escape(title)}: the players' guide</title>
<style>
  :root { color-scheme: light dark; }
  body { margin: 0 auto; max-width: 56rem; padding: 0.75rem; font: 15px/1.45 ui-monospace,
         "SF Mono", Menlo, Consolas, "DejaVu Sans Mono", "Liberation Mono", monospace; }
  h1 { font-size: 1.1rem; }
  h2 { font-size: 1rem; margin-top: 2rem; }
  pre { font: inherit; white-space: pre-wrap; overflow-wrap: anywhere; }
  a { display: inline-block; min-height: 44px; line-height: 44px; }
</style>
</head>
<body>
<main>
<h1>${escape(title)}: the players' guide</h1>
<p><a href="./">Back to TimeCalc</a></p>
${body.join("\n")}
<p><a href="./">Back to TimeCalc</a></p>
</main>
<script>${backScript}</script>
</body>
</html>
`);
