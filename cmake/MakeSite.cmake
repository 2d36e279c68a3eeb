# Completes the site to host, whose page (index.html), icons and guide
# (guide.html) the build made: its manifest, and a service worker whose cache
# is named by the content of all of them, and which knows each one's SHA-256.
#   cmake -DSOURCES=package/site -DSITE=site -P MakeSite.cmake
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
