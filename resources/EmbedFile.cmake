# Writes OUTPUT, a C++ source that defines FUNCTION() returning the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "#include \"resources/EmbeddedResources.h\"\n\nnamespace qelvarin {\n\nnamespace {\nconst char kBytes[] = {${body} 0};\n}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return {kBytes, sizeof kBytes - 1}; }\n\n}  // namespace qelvarin\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
