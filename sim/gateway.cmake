# The gateway stand-in: a library piece for the service simulator and a
# standalone executable, tarnwick-gateway. Included from sim/CMakeLists.txt
# or bench/CMakeLists.txt, whichever comes first.
if(NOT TARGET tarnwick_gateway)
  add_library(tarnwick_gateway STATIC
    ${CMAKE_CURRENT_LIST_DIR}/gateway.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_buffer_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_fault.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_http.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_pipe_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_target.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gateway_tunnel.cpp)
  target_include_directories(tarnwick_gateway PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tarnwick_gateway PUBLIC tarnwick_core)
  tarnwick_warnings(tarnwick_gateway)

  add_executable(tarnwick-gateway ${CMAKE_CURRENT_LIST_DIR}/gateway_main.cpp)
  target_link_libraries(tarnwick-gateway PRIVATE tarnwick_gateway)
  set_target_properties(tarnwick-gateway PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim)
  tarnwick_warnings(tarnwick-gateway)
endif()
