# cmake -DNM=nm -DOUT=list -DMODULES=a.so,b.so -P ModuleExports.cmake: writes the linker's list
# of the symbols the modules leave undefined; the executables export those of them they
# define. The list is replaced only when it changed, so the executables are linked again only
# then.
set(names "")
string(REPLACE "," ";" MODULES "${MODULES}")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${NM} -D --undefined-only ${module} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U [^@\n]+" found "${out}")
  foreach(entry IN LISTS found)
    string(SUBSTRING "${entry}" 2 -1 name)
    list(APPEND names "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
  string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
