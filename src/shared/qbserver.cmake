# The application-server client (TdmQBServer) and the wire protocol it shares with appserver.
target_sources(shared PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QBProtocol.h ${CMAKE_CURRENT_LIST_DIR}/QBProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitQBServer.h ${CMAKE_CURRENT_LIST_DIR}/unitQBServer.cpp)
target_link_libraries(shared PUBLIC Qt6::Network)
