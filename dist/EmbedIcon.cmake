# Writes the bytes of the file INPUT as a C++ array named NAME into the header
# OUTPUT (cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedIcon.cmake): the
# program's icon, rendered from nodvane.svg at build time, compiled into the
# program so that its windows carry it wherever it is installed.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " array "${array}")
file(WRITE "${OUTPUT}.tmp"
     "#pragma once\n// Generated from ${INPUT} by dist/EmbedIcon.cmake.\n"
     "static const unsigned char ${NAME}[${size}] = {\n  ${array}\n};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
