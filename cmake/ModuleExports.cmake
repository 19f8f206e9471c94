# cmake -DNM=nm -DOUT=list -DSCRIPT=map -DMODULES=a.so,b.so -DOWN=a.a,b.a [-DLIBSTDCXX=libstdc++.so]
#   -P ModuleExports.cmake:
# writes the linker's list of the symbols the executables export (OUT, a dynamic list) and the
# version script that keeps every other symbol of theirs local (SCRIPT): the names the modules
# leave undefined that the program's own libraries (OWN) define, and nothing else. A name the C++
# library defines too (a template copy of std::string's members, say) is left out: every library
# loaded later would bind to the program's copy instead of its own. The forwarders of the
# libraries opened when first called are not among OWN, so a module linked with such a library
# takes its functions from the library itself. Each file is replaced only when it changed, so the
# executables are linked again only then.
set(wanted "")
string(REPLACE "," ";" MODULES "${MODULES}")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${NM} -D --undefined-only ${module} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U [^@\n]+" found "${out}")
  foreach(entry IN LISTS found)
    string(SUBSTRING "${entry}" 2 -1 name)
    list(APPEND wanted "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES wanted)

# What the program's own libraries define, as "<type> <name>" lines.
set(own "")
string(REPLACE "," ";" OWN "${OWN}")
foreach(archive IN LISTS OWN)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=just-symbols ${archive}
                  OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND own "\n${out}")
endforeach()
string(APPEND own "\n")

set(library "\n")
if(LIBSTDCXX AND EXISTS "${LIBSTDCXX}")
  execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBSTDCXX} OUTPUT_VARIABLE out
                  COMMAND_ERROR_IS_FATAL ANY)
  # Versioned names ("name@@GLIBCXX_3.4") count by their name.
  string(REGEX REPLACE "@[^\n]*" "" out "${out}")
  string(APPEND library "${out}\n")
endif()

set(names "")
foreach(name IN LISTS wanted)
  string(FIND "${own}" "\n${name}\n" at_own)
  string(FIND "${library}" "\n${name}\n" at_library)
  if(at_own GREATER_EQUAL 0 AND at_library EQUAL -1)
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)

set(list_text "{\n")
set(script_text "{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND list_text "  ${name};\n")
  string(APPEND script_text "    ${name};\n")
endforeach()
string(APPEND list_text "};\n")
string(APPEND script_text "  local:\n    *;\n};\n")
foreach(pair IN ITEMS "OUT;list_text" "SCRIPT;script_text")
  list(GET pair 0 file_var)
  list(GET pair 1 text_var)
  set(file "${${file_var}}")
  file(WRITE ${file}.new "${${text_var}}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endforeach()
