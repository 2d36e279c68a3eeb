#!/usr/bin/env bash
# Checks a published copy of TimeCalc's site, as a browser will find it:
#
#   package/check-site.sh https://example.org/timecalc/
#
# It fetches the service worker, which names the site's version and knows the
# SHA-256 of every file of it, then fetches each of those files past any
# cache and compares. It prints the version and one line a file, and exits 1
# when a file is missing or of another version, or when the worker is not
# served as JavaScript (browsers then refuse it, and the site works only
# online). Needs curl and sha256sum.
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 ADDRESS-OF-THE-SITE/" >&2
  exit 2
fi
site=${1%/}/
fetch() { curl --fail --silent --show-error --location --header "Cache-Control: no-cache" "$@"; }

worker=$(mktemp)
trap 'rm -f "$worker"' EXIT
type=$(fetch --output "$worker" --write-out '%{content_type}' "${site}sw.js") || {
  echo "${site}sw.js: cannot fetch it" >&2
  exit 1
}
version=$(sed -n 's/^const CACHE = "\(.*\)";$/\1/p' "$worker")
digests=$(sed -n 's/^const DIGESTS = {\(.*\)};$/\1/p' "$worker")
if [[ -z $version || -z $digests ]]; then
  echo "${site}sw.js: not TimeCalc's service worker" >&2
  exit 1
fi
echo "version $version"

problems=0
if [[ ! $type =~ ^(text|application)/(javascript|x-javascript|ecmascript)(;|$) ]]; then
  echo "sw.js: served as \"$type\", not as JavaScript: browsers will not run it"
  problems=1
else
  echo "sw.js: served as $type"
fi
# "name": "digest", one pair a line.
while IFS=$'\t' read -r name expected; do
  if ! actual=$(fetch "${site}${name}" | sha256sum); then
    echo "$name: MISSING"
    problems=1
  elif [[ ${actual%% *} != "$expected" ]]; then
    echo "$name: ANOTHER VERSION (SHA-256 ${actual%% *}, this version's is $expected)"
    problems=1
  else
    echo "$name: OK"
  fi
done < <(grep -o '"[^"]*": "[0-9a-f]\{64\}"' <<<"$digests" | sed 's/^"\(.*\)": "\(.*\)"$/\1\t\2/')
if ((problems)); then
  echo "The published copy is not whole: copy the whole site folder again." >&2
fi
exit "$problems"
