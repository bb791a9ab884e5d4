# The folder-order check of scripts/check-includes, on trees of its own and
# on the project's sources.
add_test(NAME scripts.check_includes COMMAND /bin/sh ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.sh)
