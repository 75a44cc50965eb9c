# Writes the public root certificates into a source file, so the program carries its own set
# instead of trusting whatever the machine's store holds.
file(READ "${IN}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first LESS 0)
  message(FATAL_ERROR "no certificate in ${IN}")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; do not edit.\n"
  "#include \"hosting/http.hpp\"\n"
  "namespace tessork::app::hosting {\n"
  "namespace { constexpr char kRoots[] = R\"PEM(${pem})PEM\"; }\n"
  "std::string_view builtin_roots() { return {kRoots, sizeof kRoots - 1}; }\n"
  "}  // namespace tessork::app::hosting\n")
file(RENAME "${OUT}.tmp" "${OUT}")
