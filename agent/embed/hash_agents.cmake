# cmake -DOUT=<file> -DAGENTS="NAME=path|NAME=path|..." -P hash_agents.cmake
# Writes one "#define KORVANE_AGENT_SHA256_<NAME> "<hex>"" line per agent,
# and rewrites the file only when a hash changed.
string(REPLACE "|" ";" entries "${AGENTS}")
set(text "// Generated: SHA-256 of the embedded monitoring agents.\n")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(SHA256 "${path}" hash)
  string(APPEND text "#define KORVANE_AGENT_SHA256_${name} \"${hash}\"\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
