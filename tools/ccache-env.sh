# Sourced by the build scripts: ccache keys paths relative to the checkout, so every clone and
# worktree of the project shares one cache; debug info keeps the build folder's real path.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
