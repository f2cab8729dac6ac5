# Writes OUTPUT, a C++ file holding each of FILES (paths separated by |) as a
# byte array (with a 0 after it) in a table of {name, data, size}:
#   HEADER     the header that declares the table's type, TABLE and COUNT
#   NAMESPACE  the namespace of TABLE and COUNT
#   TYPE       the table's element type
#   TABLE      the table's name; COUNT the name of its length
#   STRIP_EXT  ON: a file is named without its extension (hg.txt: "hg");
#              otherwise by its whole name (app.js)
#   ORIGIN     where the files come from, for the generated file's first line
set(body "// Generated from ${ORIGIN}; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(entries "")
set(index 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(path IN LISTS FILES)
  if(STRIP_EXT)
    get_filename_component(name ${path} NAME_WE)
  else()
    get_filename_component(name ${path} NAME)
  endif()
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kData${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", reinterpret_cast<const char*>(kData${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst ${TYPE} ${TABLE}[] = {\n${entries}};\nconst std::size_t ${COUNT} = ${index};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
