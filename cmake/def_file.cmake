# The client DLL's .def file: the linker's export list under a LIBRARY line that names the DLL.
# -DEXPORTS (the linker's --output-def) -DDLL (the DLL's file name) -DDEF (the file to write)
file(READ ${EXPORTS} exports)
file(WRITE ${DEF} "LIBRARY \"${DLL}\"\n${exports}")
