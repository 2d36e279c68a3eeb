// The page's side of its platform, for the unit tests under Node.js: what
// platform/Browser.js gives the program (Module.nextAnswer, Module.show,
// Module.replaceFile, Module.awaiting), over state that the tests set and read
// (SystemContractTest.cpp). Answers are handed over a line at a time, with
// the line feed, as the page hands them over; an empty answer is the end of
// the input.
Module.pageInput = new Uint8Array(0);
Module.pageShown = [[], [], []];
Module.pageFile = null;
Module.pageRefusal = "";

Module.pageAwaited = [];
Module.awaiting = (answer) => Module.pageAwaited.push(answer);

Module.nextAnswer = () => {
  const input = Module.pageInput;
  const lineEnd = input.indexOf(10);
  const length = lineEnd < 0 ? input.length : lineEnd + 1;
  Module.pageInput = input.subarray(length);
  return Promise.resolve(input.slice(0, length));
};

Module.show = (descriptor, bytes) => {
  Module.pageShown[descriptor].push(...bytes);
};

Module.replaceFile = (bytes) => {
  if (Module.pageRefusal) {
    return Module.pageRefusal;
  }
  Module.pageFile = bytes;
  return "";
};
