# Writes OUTPUT from TEMPLATE with the bytes of LICENSE and NOTICE as
# comma-separated character codes (no quoting rules to get wrong).
function(pavisto_bytes file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
pavisto_bytes(${LICENSE} PAVISTO_LICENSE_BYTES)
pavisto_bytes(${NOTICE} PAVISTO_NOTICE_BYTES)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
