# Quillmark tests — sourced by the install tests: installing from the build tree rewrites
# BUILD/install_manifest.txt, the list a developer's own `cmake --install` is removed by.
# keep_manifest BUILD SCRATCH saves it; restore_manifest BUILD SCRATCH puts it back.
keep_manifest() {
  if [[ -f $1/install_manifest.txt ]]; then cp -p "$1/install_manifest.txt" "$2/install_manifest.txt"; fi
}
restore_manifest() {
  if [[ -f $2/install_manifest.txt ]]; then
    cp -p "$2/install_manifest.txt" "$1/install_manifest.txt"
  else
    rm -f "$1/install_manifest.txt"
  fi
}
