# The gateway as another program, for the tests and the benchmarks (included by both, also when the
# tests are not built). Not a test.
if(NOT TARGET GatewayFake)
  add_executable(GatewayFake ${CMAKE_CURRENT_LIST_DIR}/GatewayFake.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeGateway.h)
  target_link_libraries(GatewayFake PRIVATE Qt6::Core Qt6::Network)
  target_include_directories(GatewayFake PRIVATE ${PROJECT_SOURCE_DIR})
endif()
