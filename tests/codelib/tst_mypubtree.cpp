#include <QtTest>
class TestMypubtree : public QObject { Q_OBJECT };
QTEST_MAIN(TestMypubtree)
#include "tst_mypubtree.moc"
