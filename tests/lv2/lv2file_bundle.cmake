# Makes the copy of the bundle that lv2file runs: the same module, presets and
# ports, without the worker's extension-data line. lv2file 0.95 hands a
# plugin that declares it a worker feature whose URI is never set, which
# crashes any plugin that reads its features; without the line it passes a
# well-formed list without a worker, and the panner builds its designs in
# run(), as for any host without a worker.
#   cmake -DBUNDLE=<built pavisto.lv2> -DOUT=<copy's pavisto.lv2> -P lv2file_bundle.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(READ ${BUNDLE}/pavisto.ttl ttl)
string(REPLACE "    lv2:extensionData work:interface ;\n" "" stripped "${ttl}")
if(stripped STREQUAL ttl)
  message(FATAL_ERROR "no worker extension-data line in ${BUNDLE}/pavisto.ttl")
endif()
file(WRITE ${OUT}/pavisto.ttl "${stripped}")
file(COPY ${BUNDLE}/manifest.ttl ${BUNDLE}/presets.ttl DESTINATION ${OUT})
file(GLOB modules ${BUNDLE}/*.so)
foreach(module IN LISTS modules)
  get_filename_component(name ${module} NAME)
  file(CREATE_LINK ${module} ${OUT}/${name} SYMBOLIC)
endforeach()
