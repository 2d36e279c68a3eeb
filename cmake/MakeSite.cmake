# Makes the site to host from the built page: index.html (the page, with the
# manifest, the icon for Apple's home screen, a link to the players' guide and
# a policy that lets the site use its own files), the manifest, and a service
# worker whose cache is named by the content of all of them, and which knows
# each one's SHA-256. The icons and the guide's page (guide.html) are made
# beside them by the build.
#   cmake -DPAGE=TimeCalc.html -DSOURCES=package/site -DSITE=site -P MakeSite.cmake
file(READ "${PAGE}" page)

set(policy "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'")
string(FIND "${page}" "${policy}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE}: its Content-Security-Policy is not the one expected")
endif()
string(REPLACE "${policy}"
               "${policy}; img-src 'self'; manifest-src 'self'; worker-src 'self'" page "${page}")
set(links "<link rel=\"manifest\" href=\"manifest.webmanifest\">
<link rel=\"icon\" href=\"icon-192.png\">
<link rel=\"apple-touch-icon\" href=\"apple-touch-icon.png\">")
string(REPLACE "<!-- site: the hosted page's links -->" "${links}" page "${page}")
string(REPLACE "<!-- site: the guide -->"
               "<p class=\"notice\"><a href=\"guide.html\">The players' guide</a>: what to type, the results file, and TimeCalc on a phone.</p>"
               page "${page}")
# A visitor of the site is at its web address already: without scripts, the
# page asks for them, or for a browser that runs them.
set(from_disk "Chrome: open it there, at its web address (ask the person who shared TimeCalc for it). A
preview, such as the one the Files app shows, runs nothing.")
string(FIND "${page}" "${from_disk}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE}: its notice for a browser without scripts is not the one expected")
endif()
string(REPLACE "${from_disk}"
               "Chrome, with JavaScript on for this site: open this address there, or turn it on."
               page "${page}")
file(WRITE "${SITE}/index.html" "${page}")
configure_file("${SOURCES}/manifest.webmanifest" "${SITE}/manifest.webmanifest" COPYONLY)

# The files the worker keeps, and a name for this version of them.
set(files index.html guide.html manifest.webmanifest icon-192.png icon-512.png
          apple-touch-icon.png)
set(content "")
set(digests "")
foreach(name IN LISTS files)
  file(SHA256 "${SITE}/${name}" digest)
  string(APPEND content "${name} ${digest}\n")
  list(APPEND digests "\"${name}\": \"${digest}\"")
  if(name STREQUAL "index.html")
    list(APPEND digests "\"./\": \"${digest}\"")  # the folder's address is its page
  endif()
endforeach()
list(JOIN digests ", " SITE_DIGESTS)
string(SHA256 SITE_HASH "${content}")
string(SUBSTRING "${SITE_HASH}" 0 16 SITE_HASH)
list(TRANSFORM files PREPEND "\"")
list(TRANSFORM files APPEND "\"")
list(PREPEND files "\"./\"")
list(JOIN files ", " SITE_FILES)
configure_file("${SOURCES}/sw.js.in" "${SITE}/sw.js" @ONLY)
