# The README and the contracts as they are installed: every document lies flat in the doc
# folder and the example page in share/mirq-tv/examples, so their links are rewritten to those
# places; a link to what is not installed (the sources' test equipment) becomes its path in the
# sources, as text.
#   cmake -DSOURCE_DIR=<sources> -DOUT=<folder> -P installed_docs.cmake
set(examples "../../mirq-tv/examples/player/")

file(READ ${SOURCE_DIR}/README.md text)
string(REGEX REPLACE "\\]\\(docs/" "](" text "${text}")
string(REPLACE "](examples/player/)" "](${examples})" text "${text}")
string(REGEX REPLACE "\\[([^]]*)\\]\\((runtimes/[^)]*)\\)" "\\1 (`\\2` in the sources)" text "${text}")
file(WRITE ${OUT}/README.md "${text}")

file(READ ${SOURCE_DIR}/docs/page-contract.md text)
string(REPLACE "](../examples/player/)" "](${examples})" text "${text}")
file(WRITE ${OUT}/page-contract.md "${text}")
