# The end-to-end check with the public MCP TypeScript SDK client. Its
# packages are installed by `make node-deps` (part of `make test`); without
# them the test reports itself skipped.
find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE)
  add_test(NAME sdk.client_over_stdio
           COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/client_test.mjs $<TARGET_FILE:pellonex>)
  set_tests_properties(sdk.client_over_stdio PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  add_test(NAME sdk.backtest_over_stdio
           COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/backtest_client_test.mjs $<TARGET_FILE:pellonex>)
  set_tests_properties(sdk.backtest_over_stdio PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME sdk.request_timeout_over_stdio
           COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/request_timeout_test.mjs $<TARGET_FILE:pellonex>)
  set_tests_properties(sdk.request_timeout_over_stdio PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
