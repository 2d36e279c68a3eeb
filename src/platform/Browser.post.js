// The program's bytes, as base64 in a comment of the page
// (<template id="program">: the build moves them there from the script's
// data: URL, which keeps only its prefix), decoded by the browser itself
// where it can (Uint8Array.fromBase64), else through atob. Declared after the
// runtime's own decoder, this one is the one called.
function intArrayFromBase64(s) {
  if (s === "") {
    s = document.getElementById("program").content.firstChild.data;
  }
  if (typeof Uint8Array.fromBase64 == "function") {
    return Uint8Array.fromBase64(s);
  }
  var decoded = atob(s);
  var bytes = new Uint8Array(decoded.length);
  for (var i = 0; i < decoded.length; ++i) {
    bytes[i] = decoded.charCodeAt(i);
  }
  return bytes;
}
