// Puts the program's opening text (what it shows before its first question)
// into the page's transcript, so that the page shows it as soon as it is
// read, as a page of plain text would. The opening is the program's own: it
// is taken by running the page's program, once, up to its first question.
// The page then checks what the program shows against it (Browser.html).
//   node OpeningText.js PAGE
"use strict";
const fs = require("fs");

const pagePath = process.argv[2];
const transcript = /(<pre id="transcript"[^>]*>)(<\/pre>)/;

function between(page, open, close) {
  const start = page.indexOf(open);
  const end = start < 0 ? -1 : page.indexOf(close, start + open.length);
  if (end < 0) {
    throw new Error(`no ${open}...${close} in the page`);
  }
  return page.slice(start + open.length, end);
}

// The program, with the page's runtime (its first script), where only the
// element that holds its bytes is there: what it shows until it first waits
// for an answer.
async function opening(page) {
  const bytes = between(page, '<template id="program"><!--', "--></template>");
  const runtime = between(page, "<script>", "</script>");
  const document = {
    getElementById: (id) => (id === "program" ? { content: { firstChild: { data: bytes } } } : null),
  };
  const createTimeCalc = new Function("document", `${runtime}; return createTimeCalc;`)(document);
  return new Promise((resolve, reject) => {
    const decoder = new TextDecoder("utf-8", { fatal: true });
    let text = "";
    const made = createTimeCalc({
      nextAnswer() {
        resolve(text + decoder.decode());
        return new Promise(() => {});  // never answered: the run stops here
      },
      show(descriptor, shown) {
        if (descriptor !== 1) {
          reject(new Error("the program reported an error before its first question"));
        }
        text += decoder.decode(shown, { stream: true });
      },
      replaceFile() {
        reject(new Error("the program saved a file before its first question"));
        return "not now";
      },
    });
    Promise.resolve(made.ready || made)
      .then((module) => module.ccall("main", "number", [], [], { async: true }))
      .then(() => reject(new Error("the program ended before its first question")), reject);
  });
}

// The text as the content of a <pre>, whose first line end a browser drops.
function preContent(text) {
  const escaped = text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return text.startsWith("\n") ? "\n" + escaped : escaped;
}

const page = fs.readFileSync(pagePath, "utf8");
if (!transcript.test(page)) {
  console.error(`${pagePath}: no empty <pre id="transcript"> to hold the opening`);
  process.exit(1);
}
opening(page).then(
  (text) => {
    const filled = page.replace(transcript, (_, open, close) => open + preContent(text) + close);
    fs.writeFileSync(pagePath, filled);
    process.exit(0);  // the program still waits for its answer
  },
  (error) => {
    console.error(`${pagePath}: ${error.message}`);
    process.exit(1);
  });
