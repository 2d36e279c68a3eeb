// Unpacks the program's bytes, which the build packs as one LZ4 block
// (cmake/PackProgram.js says how): `size` bytes, or an error where the packed
// bytes are damaged or cut short, as in a page that did not arrive whole.
"use strict";

function unpackProgram(packed, size) {
  const bytes = new Uint8Array(size);
  const packedSize = packed.length;
  let from = 0;
  let to = 0;
  while (from < packedSize) {
    const token = packed[from++];
    // A count of 15 goes on in the bytes that follow (past the end of the
    // block, `more` is undefined and the count NaN: the checks below stop).
    let literals = token >> 4;
    if (literals === 15) {
      let more;
      do {
        more = packed[from++];
        literals += more;
      } while (more === 255);
    }
    if (!(from + literals <= packedSize && to + literals <= size)) {
      break;
    }
    // A long run is copied by the browser, a short one here: taking a view
    // of the bytes costs more than copying a few one by one.
    if (literals > 8) {
      bytes.set(packed.subarray(from, from + literals), to);
      from += literals;
      to += literals;
    } else {
      for (const last = from + literals; from < last;) {
        bytes[to++] = packed[from++];
      }
    }
    if (from === packedSize) {
      break;  // the last sequence: literals only
    }
    const back = packed[from] | (packed[from + 1] << 8);
    from += 2;
    let length = (token & 15) + 4;
    if (length === 19) {
      let more;
      do {
        more = packed[from++];
        length += more;
      } while (more === 255);
    }
    const end = to + length;
    if (back === 0 || back > to || !(end <= size)) {
      break;
    }
    if (back >= length) {
      bytes.copyWithin(to, to - back, end - back);  // a copy clear of its own bytes
      to = end;
    } else {
      // A copy of bytes it is still writing: a run that repeats.
      for (let source = to - back; to < end;) {
        bytes[to++] = bytes[source++];
      }
    }
  }
  if (from !== packedSize || to !== size) {
    throw new Error("the program's bytes in the page are damaged or cut short");
  }
  return bytes;
}
