// The program (platform/Browser.cpp, a bare WebAssembly module) as a page
// runs it, with the browser's own WebAssembly API: what the program imports
// from the page, and what it exports. The page's script uses it, and so
// does the build, which runs the program once for its opening text
// (cmake/AssemblePage.js).
//
// timecalcProgram(bytes, page) compiles the program from its bytes at once
// and makes it ready; it throws where it cannot (no WebAssembly, a policy
// that forbids compiling it, damaged bytes). `page` takes the program's
// steps: show(bytes), save(bytes), which gives "" or its reason to refuse
// the file, awaiting(answer, again) and end(completed, failure). The
// program it gives has start(), for a new dialogue, and answer(bytes), for
// a line the player gave. A failure the program cannot go on from, such as
// memory running out, is thrown from the call that met it.
function timecalcProgram(bytes, page) {
  "use strict";
  let memory = null;
  let heap = new Uint8Array(0);
  // The program's memory as bytes, seen anew where it has grown.
  const bytesOf = () => {
    if (heap.buffer !== memory.buffer) {
      heap = new Uint8Array(memory.buffer);
    }
    return heap;
  };
  const decoder = new TextDecoder();
  const textAt = (address) => {
    const all = bytesOf();
    const end = all.indexOf(0, address);
    return decoder.decode(all.subarray(address, end));
  };
  let answer = new Uint8Array(0);  // the answer being handed over
  const imports = {
    page: {
      show: (text, size) => page.show(bytesOf().slice(text, text + size)),
      save(file, size, reason, reasonSize) {
        const refused = page.save(bytesOf().slice(file, file + size));
        if (!refused) {
          return 0;
        }
        return new TextEncoder().encodeInto(String(refused),
          bytesOf().subarray(reason, reason + reasonSize)).written;
      },
      awaiting: (name, again) => page.awaiting(textAt(name), Boolean(again)),
      end: (completed, failure) => page.end(Boolean(completed), textAt(failure)),
      takeAnswer: (buffer, size) => bytesOf().set(answer.subarray(0, size), buffer),
    },
    // What the C library asks of its host: only to stop, as abort() does.
    wasi_snapshot_preview1: {
      proc_exit(status) {
        throw new Error("the program stopped (status " + status + ")");
      },
    },
  };
  const exports = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports).exports;
  memory = exports.memory;
  exports._initialize();
  return {
    start: () => exports.timecalcStart(),
    answer(line) {
      answer = line;
      try {
        exports.timecalcAnswer(line.length);
      } finally {
        answer = new Uint8Array(0);
      }
    },
  };
}
