// Unpacks the program's bytes, which the build packs as one LZ4 block
// (cmake/PackProgram.js says how): `size` bytes, or an error where the packed
// bytes are damaged or cut short, as in a page that did not arrive whole.
"use strict";

function unpackProgram(packed, size) {
  const bytes = new Uint8Array(size);
  let from = 0;
  let to = 0;
  // A count of 15 goes on in the bytes that follow.
  const count = (first) => {
    let total = first;
    if (first === 15) {
      let more;
      do {
        more = packed[from++];
        total += more;
      } while (more === 255);
    }
    return total;
  };
  while (from < packed.length) {
    const token = packed[from++];
    const literals = count(token >> 4);
    if (from + literals > packed.length || to + literals > size) {
      break;
    }
    // A long run is copied by the browser, a short one here: a call costs
    // more than a few bytes copied one by one.
    if (literals > 8) {
      bytes.set(packed.subarray(from, from + literals), to);
      from += literals;
      to += literals;
    } else {
      for (const last = from + literals; from < last; ++from, ++to) {
        bytes[to] = packed[from];
      }
    }
    if (from === packed.length) {
      break;  // the last sequence: literals only
    }
    const back = packed[from] | (packed[from + 1] << 8);
    from += 2;
    const end = to + count(token & 15) + 4;
    if (back === 0 || back > to || !(end <= size)) {  // (end is NaN past the block's end)
      break;
    }
    if (back >= end - to && end - to > 8) {  // a copy that does not overlap itself
      bytes.copyWithin(to, to - back, end - back);
      to = end;
    } else {
      for (; to < end; ++to) {
        bytes[to] = bytes[to - back];
      }
    }
  }
  if (from !== packed.length || to !== size) {
    throw new Error("the program's bytes in the page are damaged or cut short");
  }
  return bytes;
}
