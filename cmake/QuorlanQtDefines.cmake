# The Qt defines every target of the project is built with, the fuzz targets' separate project included.
# They turn Qt's convenient but risky implicit conversions into compile errors:
#   QT_NO_CAST_FROM_ASCII, QT_NO_CAST_TO_ASCII  text and bytes convert only where the encoding is named
#   QT_NO_CAST_FROM_BYTEARRAY                   a QByteArray is no `const char *` (say constData())
#   QT_NO_URL_CAST_FROM_STRING                  a QUrl is made on purpose, never from a bare QString
#   QT_USE_QSTRINGBUILDER                       `a + b + c` on strings allocates once; `auto` holding
#                                               such a sum would keep references to temporaries, so
#                                               sums are stored as QString
#   QT_DISABLE_DEPRECATED_BEFORE=0x060400       what Qt deprecated up to 6.4 is gone, not merely warned
#                                               about (Qt 6.5 names this QT_DISABLE_DEPRECATED_UP_TO and
#                                               still reads this name)
#   QT_NO_NARROWING_CONVERSIONS_IN_CONNECT      a slot takes no argument it would have to narrow
#   QT_NO_CONTEXTLESS_CONNECT                   a functor connect names its context (Qt 6.7 and later
#                                               read it; the code keeps to it already)
# QT_STRICT_ITERATORS is not among them: Qt 6 dropped it, its containers' iterators are always strict.
set(QUORLAN_QT_DEFINES
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
