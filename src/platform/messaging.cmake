# The message layer: windows and messages between threads and processes, process control, the
# single-instance lock and the autostart entry. Included from this folder's CMakeLists.txt.
quorlan_library(messaging
  SOURCES
    MessageFrame.h
    MessageLayer.h MessageLayer.cpp
    MessageWindow.cpp
    MessageRuntimeDir.h MessageRuntimeDir.cpp
    MessageThreadContext.h MessageThreadContext.cpp
    MessageSending.h MessageSending.cpp
    Process.h Process.cpp
    SingleInstance.h SingleInstance.cpp
    Autostart.h Autostart.cpp
  LIBS platform Qt6::Core)

# msgtool speaks the frames from the command line (post, send, copy data, listen).
quorlan_program(msgtool FOLDER desktop
  SOURCES tools/msgtool.cpp
  LIBS messaging)
