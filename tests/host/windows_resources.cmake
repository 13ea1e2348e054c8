# Compiles host/resources/app.rc with windres and checks what ended up in the object.
# Run with: cmake -DWINDRES=<windres> -DCPP=<C/C++ compiler> -DRC=<app.rc> -DOUT=<object> -P windows_resources.cmake
foreach(var WINDRES CPP RC OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# The host compiler serves as preprocessor, so no cross compiler is needed. No code page is given
# on the command line: the script has to declare UTF-8 itself.
execute_process(
  COMMAND ${WINDRES} --input-format=rc --output-format=coff
          --preprocessor=${CPP} --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
          -i ${RC} -o ${OUT}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed to compile ${RC}: ${err}")
endif()

execute_process(COMMAND ${WINDRES} --input-format=coff --output-format=rc -i ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed to read ${OUT} back: ${err}")
endif()

set(failures "")
function(expect pattern what)
  if(NOT text MATCHES "${pattern}")
    set(failures "${failures}\n  missing: ${what}" PARENT_SCOPE)
  endif()
endfunction()

# One language for everything: US English.
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${text}")
if(NOT languages STREQUAL "LANGUAGE 9, 1")
  string(APPEND failures "\n  languages are '${languages}', want only 'LANGUAGE 9, 1'")
endif()

# Icon group 32512 with 16, 32, 48 and 256 px images, 32 bits each, every image a PNG.
expect("32512 14 /\\* RT_GROUP_ICON \\*/\nBEGIN\n   0, 1, 4," "icon group 32512 with four images")
foreach(size 020 040 060 000)
  expect("\"\\\\${size}\\\\${size}\\\\000\\\\000\", 1, 32," "32-bit icon image, size byte \\${size}")
endforeach()
string(REGEX MATCHALL "[0-9]+ 3 /\\* RT_ICON \\*/\nBEGIN\n  0x474e5089L" png_icons "${text}")
list(LENGTH png_icons png_count)
if(NOT png_count EQUAL 4)
  string(APPEND failures "\n  ${png_count} PNG icon images, want 4")
endif()

# Version information.
expect("FILEVERSION 1, 0, 0, 0\n" "file version 1.0.0.0")
expect("PRODUCTVERSION 1, 0, 0, 0\n" "product version 1.0.0.0")
expect("FILEOS 0x40004\n" "FILEOS VOS_NT_WINDOWS32")
expect("FILETYPE 0x1\n" "FILETYPE VFT_APP")
if(text MATCHES "FILEFLAGS ")
  string(APPEND failures "\n  unexpected file flags")
endif()
expect("BLOCK \"000004b0\"" "string table for the neutral language, code page 1200")
set(product_name [[L"\\x5c9a\\x821f\\x683c\\x684c\\x9762\\x7248"]])
expect("VALUE \"CompanyName\", \"tavmo\"\n" "CompanyName")
expect("VALUE \"FileDescription\", ${product_name}\n" "FileDescription")
expect("VALUE \"FileVersion\", \"1.0.0\"\n" "FileVersion")
expect("VALUE \"ProductName\", ${product_name}\n" "ProductName")
expect("VALUE \"ProductVersion\", \"1.0.0\"\n" "ProductVersion")
expect("VALUE \"Translation\", 0x0, 1200\n" "translation entry")

# Manifest resource 1 with the common controls dependency.
expect("\n1 24 /\\* RT_MANIFEST \\*/\n" "manifest resource 1")
file(STRINGS ${OUT} manifest REGEX "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")
if(NOT manifest)
  string(APPEND failures "\n  missing: common controls 6.0.0.0 dependency in the manifest")
endif()

if(failures)
  message(FATAL_ERROR "${RC}:${failures}\n--- windres output:\n${text}")
endif()
