# The application-server client (TdmQBServer), the wire protocol it shares with appserver and the
# server's template folder.
target_sources(shared PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QBProtocol.h ${CMAKE_CURRENT_LIST_DIR}/QBProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QBTlsSocket.h ${CMAKE_CURRENT_LIST_DIR}/QBTlsSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitQBServer.h ${CMAKE_CURRENT_LIST_DIR}/unitQBServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerReportDir.h ${CMAKE_CURRENT_LIST_DIR}/ServerReportDir.cpp)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(shared PRIVATE OpenSSL::SSL)
