# Tests of the message layer, process control, single instance and autostart.

# The second process of the IPC tests, built beside the test executables.
add_executable(messagepeer messagepeer.cpp PeerMessages.h)
target_link_libraries(messagepeer PRIVATE quorlan_options messaging Qt6::Core)
set_target_properties(messagepeer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")

quorlan_test(tst_messagelayer
  SOURCES tst_messagelayer.cpp PeerProcess.h PeerMessages.h
  LIBS messaging
  DEPENDS messagepeer msgtool
  TIMEOUT 120)

quorlan_test(tst_process
  SOURCES tst_process.cpp PeerProcess.h
  LIBS messaging
  DEPENDS messagepeer
  TIMEOUT 120)

quorlan_test(tst_singleinstance
  SOURCES tst_singleinstance.cpp PeerProcess.h PeerMessages.h
  LIBS messaging
  DEPENDS messagepeer
  TIMEOUT 120)

quorlan_test(tst_autostart
  SOURCES tst_autostart.cpp
  LIBS messaging
  TIMEOUT 60)
