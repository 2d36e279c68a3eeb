// The program's bytes packed by the build (cmake/PackProgram.js) and unpacked
// by the page (src/platform/Unpack.js): every kind of block comes back byte
// for byte, and a damaged or cut block is an error, never other bytes.
//   node --test tests/UnpackTest.js            (PROGRAM=path: the program too)
"use strict";
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const test = require("node:test");
const vm = require("node:vm");

const root = path.join(__dirname, "..");
const { pack } = require(path.join(root, "cmake", "PackProgram.js"));
// The page's script, run as the page runs it: a script of its own.
const unpackProgram = vm.runInNewContext(
  fs.readFileSync(path.join(root, "src", "platform", "Unpack.js"), "utf8") + "\nunpackProgram",
  { Uint8Array, Error });

// Bytes that look like nothing: the same on every run.
function noise(size, seed = 1) {
  const bytes = new Uint8Array(size);
  let state = seed;
  for (let i = 0; i < size; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

function joined(...parts) {
  return Uint8Array.from(parts.flatMap((part) => [...part]));
}

const blocks = {
  "nothing": new Uint8Array(0),
  "one byte": Uint8Array.of(7),
  "too short for any copy": noise(12),
  "a copy at the first place one may start": joined(noise(4), noise(4), noise(5, 2)),
  "literals whose count takes a byte of 255 and more": noise(15 + 255 + 3),
  "a run of one byte, copied from one back": new Uint8Array(70000).fill(0xab),
  "a copy whose length takes bytes of 255": joined(noise(300), noise(300), noise(40, 3)),
  "a copy from as far back as can be": joined(noise(64), noise(65535 - 64, 4), noise(64), noise(5, 5)),
  "a repeat too far back to copy": joined(noise(64), noise(65536 - 64, 6), noise(64), noise(5, 7)),
};
if (process.env.PROGRAM) {
  blocks["the program"] = new Uint8Array(fs.readFileSync(process.env.PROGRAM));
}

for (const [name, bytes] of Object.entries(blocks)) {
  test(`${name} comes back byte for byte`, () => {
    const packed = pack(bytes);
    assert.deepStrictEqual(unpackProgram(packed, bytes.length), bytes);
  });
}

test("repeats are packed smaller", () => {
  assert.ok(pack(new Uint8Array(70000)).length < 400);
  const twice = joined(noise(1000), noise(1000));
  assert.ok(pack(twice).length < 1100);
});

test("a copy from beyond the window is not made", () => {
  const bytes = blocks["a repeat too far back to copy"];
  assert.ok(pack(bytes).length > bytes.length);
});

const size = 6000;
const damaged = pack(joined(noise(size / 2), noise(size / 2)));

test("a block cut anywhere is an error", () => {
  for (let cut = 0; cut < damaged.length; ++cut) {
    assert.throws(() => unpackProgram(damaged.subarray(0, cut), size), /damaged or cut short/,
                  `cut after ${cut} bytes`);
  }
});

test("a block with bytes after its end, or for another size, is an error", () => {
  assert.throws(() => unpackProgram(joined(damaged, [0]), size), /damaged or cut short/);
  assert.throws(() => unpackProgram(damaged, size + 1), /damaged or cut short/);
  assert.throws(() => unpackProgram(damaged, size - 1), /damaged or cut short/);
});

test("a copy from before the start, or from no way back, is an error", () => {
  // A token of 4 literals and a copy of 4, the literals, a copy from 5 back.
  const block = Uint8Array.of(0x40, 1, 2, 3, 4, 5, 0, 0x50, 1, 2, 3, 4, 5);
  assert.throws(() => unpackProgram(block, 13), /damaged or cut short/);
  const fromNowhere = Uint8Array.of(0x40, 1, 2, 3, 4, 0, 0, 0x50, 1, 2, 3, 4, 5);
  assert.throws(() => unpackProgram(fromNowhere, 13), /damaged or cut short/);
  // The same from 4 back is whole: 1 2 3 4, 1 2 3 4, then 5 literals.
  const whole = Uint8Array.of(0x40, 1, 2, 3, 4, 4, 0, 0x50, 1, 2, 3, 4, 5);
  assert.deepStrictEqual(unpackProgram(whole, 13), Uint8Array.of(1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5));
});

test("every single byte changed is an error or other bytes of the same size, and always ends", () => {
  for (let at = 0; at < damaged.length; ++at) {
    const changed = Uint8Array.from(damaged);
    changed[at] ^= 0xff;
    try {
      assert.strictEqual(unpackProgram(changed, size).length, size);
    } catch (error) {
      assert.match(error.message, /damaged or cut short/);
    }
  }
});
