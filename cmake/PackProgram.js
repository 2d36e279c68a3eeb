// Packs the program's bytes for the page: one block in LZ4's block format
// (lz4's doc/lz4_Block_format.md), which the page unpacks with one short loop
// (src/platform/Unpack.js) before it compiles the program. Packed, the
// program takes little more than half the room in the page it took as it was.
//
// A block is a run of sequences. Each is a token byte (the count of literal
// bytes in its high four bits, the length of a copy less 4 in its low four,
// 15 in either meaning "15 and the bytes that follow": each of 255 adds 255
// and goes on, the first under 255 adds itself and ends), the literal bytes,
// then the copy: how far back it starts (2 bytes, little-endian, 1 to 65,535)
// and its length's further bytes. The last sequence has its literals only, at
// least the last 5 bytes of the block, and no copy starts in the last 12.
"use strict";

const kShortestCopy = 4;
const kFurthestBack = 65535;
const kLastLiterals = 5;
const kNoCopyStartsIn = 12;
// How many earlier places with the same 4 bytes are tried for each copy: a
// block is packed once, at the build, and more finds little more.
const kTries = 4096;

function pushLength(out, length) {
  for (; length >= 255; length -= 255) {
    out.push(255);
  }
  out.push(length);
}

function pushSequence(out, bytes, literalsFrom, literalsTo, back, copyLength) {
  const literals = literalsTo - literalsFrom;
  const copyCode = copyLength - kShortestCopy;
  out.push((Math.min(literals, 15) << 4) | (back === 0 ? 0 : Math.min(copyCode, 15)));
  if (literals >= 15) {
    pushLength(out, literals - 15);
  }
  for (let i = literalsFrom; i < literalsTo; ++i) {
    out.push(bytes[i]);
  }
  if (back === 0) {
    return;  // the last sequence
  }
  out.push(back & 255, back >> 8);
  if (copyCode >= 15) {
    pushLength(out, copyCode - 15);
  }
}

// `bytes` (a Uint8Array or Buffer) packed as one block. At each place, the
// longest copy of earlier bytes there is, if it has 4 or more bytes, unless
// the next place has a longer one: then this byte goes as a literal.
function pack(bytes) {
  const size = bytes.length;
  const keyAt = (i) => bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24);
  const latest = new Map();  // the 4 bytes at a place → the last place they were at
  const before = new Int32Array(size).fill(-1);  // a place → the place before with its 4 bytes
  let remembered = 0;  // the places before this one are remembered
  const rememberUpTo = (end) => {
    for (; remembered < end; ++remembered) {
      if (remembered + kShortestCopy <= size) {
        const key = keyAt(remembered);
        if (latest.has(key)) {
          before[remembered] = latest.get(key);
        }
        latest.set(key, remembered);
      }
    }
  };
  const copyEndLimit = size - kLastLiterals;
  // The longest copy for place i: [length, from].
  const longestAt = (i) => {
    rememberUpTo(i);
    let best = [0, -1];
    if (i + kNoCopyStartsIn > size) {
      return best;
    }
    const key = keyAt(i);
    let tries = kTries;
    for (let from = latest.has(key) ? latest.get(key) : -1;
      from >= 0 && i - from <= kFurthestBack && tries > 0; from = before[from], --tries) {
      let length = 0;
      while (i + length < copyEndLimit && bytes[from + length] === bytes[i + length]) {
        ++length;
      }
      if (length > best[0]) {
        best = [length, from];
      }
    }
    return best;
  };

  const out = [];
  let literalsFrom = 0;
  let i = 0;
  let [length, from] = longestAt(0);
  while (i + kNoCopyStartsIn <= size) {
    const [nextLength, nextFrom] = longestAt(i + 1);
    if (length < kShortestCopy || nextLength > length) {
      ++i;
      [length, from] = [nextLength, nextFrom];
      continue;
    }
    pushSequence(out, bytes, literalsFrom, i, i - from, length);
    i += length;
    literalsFrom = i;
    [length, from] = longestAt(i);
  }
  pushSequence(out, bytes, literalsFrom, size, 0, 0);
  return Uint8Array.from(out);
}

module.exports = { pack };
