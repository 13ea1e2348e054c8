# Page libraries that come from npm packages (node_modules, installed by scripts/install-deps) are
# placed into the web root at configure time, before the web root is globbed for embedding, so a
# fresh clone builds them in. They are build products and not kept in git.
#
#   lib/qrcode.js            the QR code generator as published
#   renderer/qrcode.min.js   the same library with comments, indentation and blank lines removed

set(TQ_QRCODE_SRC "${CMAKE_SOURCE_DIR}/node_modules/qrcode-generator/dist/qrcode.js")
if(NOT EXISTS "${TQ_QRCODE_SRC}")
  message(FATAL_ERROR "${TQ_QRCODE_SRC} is missing: run scripts/install-deps (npm ci) first")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TQ_QRCODE_SRC}")

file(MAKE_DIRECTORY "${TQ_WEB_ROOT}/lib")
file(COPY_FILE "${TQ_QRCODE_SRC}" "${TQ_WEB_ROOT}/lib/qrcode.js" ONLY_IF_DIFFERENT)

# Strip: keep the licence block at the top (the leading run of // lines), then drop every line that
# is only a // comment, every /** ... */ block, leading indentation and blank lines. The library has
# no template literals and no line that starts inside a string, so this leaves its code unchanged.
file(READ "${TQ_QRCODE_SRC}" tq_qr_text)
string(REGEX MATCH "^(//[^\n]*\n)+" tq_qr_licence "${tq_qr_text}")
string(LENGTH "${tq_qr_licence}" tq_qr_licence_len)
string(SUBSTRING "${tq_qr_text}" ${tq_qr_licence_len} -1 tq_qr_body)
string(REGEX REPLACE "\n[ \t]+" "\n" tq_qr_body "\n${tq_qr_body}")
string(REGEX REPLACE "\n/\\*\\*([^*]|\\*+[^*/])*\\*+/" "" tq_qr_body "${tq_qr_body}")
string(REGEX REPLACE "\n//[^\n]*" "" tq_qr_body "${tq_qr_body}")
string(REGEX REPLACE "\n\n+" "\n" tq_qr_body "${tq_qr_body}")
string(REGEX REPLACE "^\n" "" tq_qr_body "${tq_qr_body}")
set(tq_qr_min "${tq_qr_licence}${tq_qr_body}")
set(tq_qr_min_path "${TQ_WEB_ROOT}/renderer/qrcode.min.js")
set(tq_qr_old "")
if(EXISTS "${tq_qr_min_path}")
  file(READ "${tq_qr_min_path}" tq_qr_old)
endif()
if(NOT tq_qr_old STREQUAL tq_qr_min)
  file(WRITE "${tq_qr_min_path}" "${tq_qr_min}")
endif()
