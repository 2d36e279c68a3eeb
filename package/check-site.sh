#!/usr/bin/env bash
# Checks a published copy of TimeCalc's site, as a browser will find it:
#
#   package/check-site.sh https://example.org/timecalc/
#
# It fetches the service worker, which names the site's version and knows the
# SHA-256 of every file of it, then fetches each of those files past any
# cache and compares. It prints the version and one line a file, and exits 1
# where a browser would not use the site as built:
#   - a file missing, or of another version;
#   - a file served as another type than its own (browsers refuse a worker
#     that is not JavaScript, and show a page that is not HTML as text);
#   - the worker behind a redirect (browsers refuse to register it).
# A redirect of any other file is reported, and followed. Each fetch ends
# within 30 seconds and 4 MB, whatever the host does, and the site's files
# are 40 at most. Needs curl and sha256sum.
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 ADDRESS-OF-THE-SITE/" >&2
  exit 2
fi
site=${1%/}/
readonly most_files=40

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fetches an address into a file, past any cache, following at most five
# redirects; prints the status, the media type, the number of redirects and
# the final address, a tab between each.
fetch() {
  curl --silent --show-error --location --max-redirs 5 --proto =http,https \
    --connect-timeout 10 --max-time 30 --max-filesize 4000000 \
    --header "Cache-Control: no-cache" --output "$2" \
    --write-out '%{http_code}\t%{content_type}\t%{num_redirects}\t%{url_effective}' "$1"
}

# The media type a browser needs for a file of the site, by its name.
wanted_type() {
  case $1 in
    ./ | *.html) echo 'text/html' ;;
    *.js) echo 'text/javascript|application/javascript|application/x-javascript|text/ecmascript|application/ecmascript' ;;
    *.webmanifest) echo 'application/manifest\+json|application/json' ;;
    *.png) echo 'image/png' ;;
    *.svg) echo 'image/svg\+xml' ;;
    *) echo '.*' ;;
  esac
}

# True when the type (parameters aside) is one of the wanted ones.
has_type() {
  local type=${2%%;*}
  type=${type,,}
  [[ $type =~ ^($(wanted_type "$1"))$ ]]
}

worker=$work/sw.js
if ! said=$(fetch "${site}sw.js" "$worker"); then
  echo "${site}sw.js: cannot fetch it" >&2
  exit 1
fi
IFS=$'\t' read -r status type redirects final <<<"$said"
if ((redirects > 0)); then
  echo "sw.js: REDIRECTED to $final: browsers will not run a worker behind a redirect"
  exit 1
fi
if [[ $status != 200 ]]; then
  echo "${site}sw.js: the host answered $status" >&2
  exit 1
fi
version=$(sed -n 's/^const VERSION = "\(.*\)";$/\1/p' "$worker")
digests=$(sed -n 's/^const DIGESTS = {\(.*\)};$/\1/p' "$worker")
if [[ -z $version || -z $digests ]]; then
  echo "${site}sw.js: not TimeCalc's service worker" >&2
  exit 1
fi
echo "version $version"

problems=0
if ! has_type sw.js "$type"; then
  echo "sw.js: served as \"$type\", not as JavaScript: browsers will not run it"
  problems=1
else
  echo "sw.js: served as $type"
fi

# "name": "digest", one pair a line.
pairs=$(grep -o '"[^"]*": "[0-9a-f]\{64\}"' <<<"$digests" | sed 's/^"\(.*\)": "\(.*\)"$/\1\t\2/')
if (($(wc -l <<<"$pairs") > most_files)); then
  echo "${site}sw.js: names more than $most_files files: not TimeCalc's service worker" >&2
  exit 1
fi
while IFS=$'\t' read -r name expected; do
  if [[ ! $name =~ ^(\./|[A-Za-z0-9][A-Za-z0-9._-]*)$ ]]; then
    echo "${site}sw.js: names a file \"$name\" outside the site" >&2
    exit 1
  fi
  copy=$work/file
  if ! said=$(fetch "${site}${name}" "$copy"); then
    echo "$name: CANNOT FETCH IT"
    problems=1
    continue
  fi
  IFS=$'\t' read -r status type redirects final <<<"$said"
  if ((redirects > 0)); then
    echo "$name: redirected to $final"
  fi
  actual=$(sha256sum <"$copy")
  actual=${actual%% *}
  if [[ $status != 200 ]]; then
    echo "$name: MISSING (the host answered $status)"
    problems=1
  elif [[ $actual != "$expected" ]]; then
    echo "$name: ANOTHER VERSION (SHA-256 $actual, this version's is $expected)"
    problems=1
  elif ! has_type "$name" "$type"; then
    echo "$name: served as \"$type\", not as its own type: browsers will not use it as it is"
    problems=1
  else
    echo "$name: OK"
  fi
done <<<"$pairs"
if ((problems)); then
  echo "The published copy is not as built: copy the whole site folder again, or set the host's types and redirects (docs/browser.md)." >&2
fi
exit "$problems"
