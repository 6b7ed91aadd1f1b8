#include <QTest>
class ParameterDialogsTest : public QObject {
  Q_OBJECT
};
QTEST_MAIN(ParameterDialogsTest)
#include "parameter_dialogs_test.moc"
