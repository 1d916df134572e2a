/*
 * Covers the small widgets and platform helpers. Font text, five comma-separated fields, is parsed
 * into name, charset, size, style flags and colour, and can be applied to a widget. The link label
 * has its own hover look and click rules, and the busy wait refuses to nest. Message boxes are
 * checked both as records from platform::MessageRecorder and as real boxes closed by a timer. The
 * remaining tests cover the radio group's index, the web engine sandbox variable, and a browse
 * tree that empties at once but frees its nodes later.
 */
#include "platform/msg.h"
#include "widgets/browsetree.h"
#include "widgets/busywait.h"
#include "widgets/fonttext.h"
#include "widgets/linklabel.h"
#include "widgets/mymsg.h"
#include "platform/msg.h"
#include "platform/startup.h"
#include "widgets/radiogroup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolTip>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestWidgets : public QObject
{
    Q_OBJECT
private slots:
    void parseFontText_data();
    void parseFontText();
    void malformedFontText_data();
    void malformedFontText();
    void applyFontTextLeavesWidgetAloneOnMalformedText();
    void linkLabelHover();
    void linkLabelClick();
    void busyWaitKeepsEventsFlowing();
    void busyWaitRefusesNesting();
    void mymsgCaption();
    void radioGroupIndex();
    void realBoxesSpeakChinese();
    void linkColourStaysOffTooltips();
    void sandboxOnlyForRoot_data();
    void sandboxOnlyForRoot();
    void clearNodesFreesLater_data();
    void clearNodesFreesLater();
};

// Fields are name, charset, size, a bracketed style list joined by '|', and a bracketed colour
// given as a name or a number.
void TestWidgets::parseFontText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("charset");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("styles"); // B I U S present
    QTest::addColumn<QColor>("color");

    QTest::newRow("link normal") << QStringLiteral("宋体,134,9,[],[clGreen]") << QStringLiteral("宋体") << 134 << 9
                                 << QString() << QColor(0, 128, 0);
    QTest::newRow("link hover") << QStringLiteral("宋体,134,9,[Bold|Underline],[clRed]") << QStringLiteral("宋体") << 134
                                << 9 << QStringLiteral("BU") << QColor(255, 0, 0);
    QTest::newRow("all styles") << QStringLiteral("Arial,0,12,[Italic|Strikeout|Bold|Underline],[clNavy]")
                                << QStringLiteral("Arial") << 0 << 12 << QStringLiteral("BIUS") << QColor(0, 0, 128);
    // Numbers hold red in the low byte and blue in the third, so $00FF0000 is pure blue and
    // decimal 255 pure red.
    QTest::newRow("colour number is BGR") << QStringLiteral("Tahoma,1,8,[Italic],[$00FF0000]") << QStringLiteral("Tahoma")
                                          << 1 << 8 << QStringLiteral("I") << QColor(0, 0, 255);
    QTest::newRow("decimal colour") << QStringLiteral("Tahoma,1,8,[],[255]") << QStringLiteral("Tahoma") << 1 << 8
                                    << QString() << QColor(255, 0, 0);
    // Colour names match regardless of case.
    QTest::newRow("identifier case") << QStringLiteral("宋体,134,10,[],[CLFUCHSIA]") << QStringLiteral("宋体") << 134
                                     << 10 << QString() << QColor(255, 0, 255);
}

void TestWidgets::parseFontText()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, charset);
    QFETCH(int, size);
    QFETCH(QString, styles);
    QFETCH(QColor, color);

    // The global function is reached with :: because the test slot has the same name.
    const auto ft = ::parseFontText(text);
    QVERIFY(ft);
    QCOMPARE(ft->name, name);
    QCOMPARE(ft->charset, charset);
    QCOMPARE(ft->size, size);
    QCOMPARE(ft->bold, styles.contains(QLatin1Char('B')));
    QCOMPARE(ft->italic, styles.contains(QLatin1Char('I')));
    QCOMPARE(ft->underline, styles.contains(QLatin1Char('U')));
    QCOMPARE(ft->strikeOut, styles.contains(QLatin1Char('S')));
    QCOMPARE(ft->color, color);

    // font() carries the size, bold and underline over into a QFont.
    const QFont f = ft->font();
    QCOMPARE(f.pointSize(), size);
    QCOMPARE(f.bold(), ft->bold);
    QCOMPARE(f.underline(), ft->underline);
}

// Each row breaks one field rule and must yield no result at all, not a partly filled one.
void TestWidgets::malformedFontText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("name only") << QStringLiteral("宋体");
    QTest::newRow("no colour field") << QStringLiteral("宋体,134,9,[]");
    QTest::newRow("no name") << QStringLiteral(",134,9,[],[clRed]");
    QTest::newRow("charset not a number") << QStringLiteral("宋体,abc,9,[],[clRed]");
    // 300 is refused even though it is a number.
    QTest::newRow("charset out of range") << QStringLiteral("宋体,300,9,[],[clRed]");
    QTest::newRow("size empty") << QStringLiteral("宋体,134,,[],[clRed]");
    QTest::newRow("size zero") << QStringLiteral("宋体,134,0,[],[clRed]");
    QTest::newRow("size negative") << QStringLiteral("宋体,134,-9,[],[clRed]");
    QTest::newRow("styles without brackets") << QStringLiteral("宋体,134,9,Bold,[clRed]");
    QTest::newRow("colour without brackets") << QStringLiteral("宋体,134,9,[],clRed");
    QTest::newRow("unknown style") << QStringLiteral("宋体,134,9,[Heavy],[clRed]");
    QTest::newRow("unknown colour") << QStringLiteral("宋体,134,9,[],[clNoSuch]");
    // A number with its top byte set is refused.
    QTest::newRow("system colour number") << QStringLiteral("宋体,134,9,[],[$FF000005]");
    QTest::newRow("empty colour") << QStringLiteral("宋体,134,9,[],[]");
}

void TestWidgets::malformedFontText()
{
    QFETCH(QString, text);
    QVERIFY(!::parseFontText(text));
}

// A failed apply returns false and leaves the font and text colour exactly as the last good apply
// set them.
void TestWidgets::applyFontTextLeavesWidgetAloneOnMalformedText()
{
    QLabel label(QStringLiteral("x"));
    QVERIFY(applyFontText(&label, QStringLiteral("宋体,134,11,[Italic],[clBlue]")));
    const QFont before = label.font();
    const QColor colour = label.palette().color(QPalette::WindowText);
    QCOMPARE(colour, QColor(0, 0, 255));
    QVERIFY(before.italic());

    QVERIFY(!applyFontText(&label, QStringLiteral("宋体,134,x,[Bold],[clRed]")));
    QCOMPARE(label.font(), before);
    QCOMPARE(label.palette().color(QPalette::WindowText), colour);
}

// The label starts green and plain with a pointing hand cursor. Entering makes it red, bold and
// underlined, and leaving restores the normal look.
void TestWidgets::linkLabelHover()
{
    QWidget host;
    auto *label = new LinkLabel(QStringLiteral("获取更多"), &host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    auto look = [label] {
        return std::make_tuple(label->font().bold(), label->font().underline(),
                               label->palette().color(QPalette::WindowText));
    };
    QCOMPARE(look(), std::make_tuple(false, false, QColor(0, 128, 0)));
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);

    // Enter and Leave are sent directly, so no real mouse movement is needed.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(label, &enter);
    QCOMPARE(look(), std::make_tuple(true, true, QColor(255, 0, 0)));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    QCOMPARE(look(), std::make_tuple(false, false, QColor(0, 128, 0)));

    // A label with its own normal look returns to it, not to green.
    label->setNormalFontText(QStringLiteral("宋体,134,9,[],[clFuchsia]"));
    QApplication::sendEvent(label, &enter);
    QApplication::sendEvent(label, &leave);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(255, 0, 255));
}

// clicked is emitted only for a left button released over the label.
void TestWidgets::linkLabelClick()
{
    LinkLabel label(QStringLiteral("维护"));
    // This size puts (500, 5) outside the label.
    label.resize(60, 20);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy clicked(&label, &LinkLabel::clicked);
    // mouseClick with no position presses and releases at the centre.
    QTest::mouseClick(&label, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(&label, Qt::RightButton);
    QCOMPARE(clicked.count(), 1);
    // Pressed on the label but released outside it: no click.
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(500, 5));
    QCOMPARE(clicked.count(), 1);
}

// busyWait keeps the event loop running while it waits, which the timer shows by ticking: a 10 ms
// timer over 120 ms must tick at least twice.
void TestWidgets::busyWaitKeepsEventsFlowing()
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(busyWait(120));
    // Never earlier than asked (a lower bound only: the wait may take longer on a busy machine).
    QVERIFY(clock.elapsed() >= 120);
    QVERIFY(ticks >= 2);
    // The busy flag is cleared once the wait returns.
    QVERIFY(!busyNow());
}

// The timer fires 10 ms into a 100 ms wait, so it runs inside the wait. There busyNow is true and
// a nested busyWait returns false, while the outer wait still returns true.
void TestWidgets::busyWaitRefusesNesting()
{
    bool insideBusy = false;
    // Starts as true, so the check below passes only if the nested call set it to false.
    bool nestedResult = true;
    QTimer::singleShot(10, [&] {
        insideBusy = busyNow();
        nestedResult = busyWait(5000);
    });
    QVERIFY(busyWait(100));
    QVERIFY(insideBusy);
    QVERIFY(!nestedResult);
    QVERIFY(!busyNow());
}

void TestWidgets::mymsgCaption()
{
    // The recorder captures each request instead of showing a box.
    platform::MessageRecorder rec;
    QWidget window;
    auto *field = new QWidget(&window);
    mymsg(field, QStringLiteral("您还没有选定任何函数哦"));
    QCOMPARE(rec.records.size(), 1);
    QCOMPARE(rec.last().parent, &window); // the window of the widget that asked
    QCOMPARE(rec.last().caption, QStringLiteral("提示"));
    QCOMPARE(rec.last().text, QStringLiteral("您还没有选定任何函数哦"));
    // mymsg asks for an information box.
    QCOMPARE(int(rec.last().kind), int(platform::BoxKind::Info));
}

// The group starts with no selection, -1. Setting the index from code emits no clicked, while a
// mouse click on a button selects it and emits clicked once.
void TestWidgets::radioGroupIndex()
{
    RadioGroup rg(QStringLiteral("查看方式"), {QStringLiteral("按字母"), QStringLiteral("按功用")}, 2);
    rg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rg));
    QSignalSpy clicked(&rg, &RadioGroup::clicked);
    QCOMPARE(rg.itemIndex(), -1);
    rg.setItemIndex(1);
    QCOMPARE(rg.itemIndex(), 1);
    QCOMPARE(clicked.count(), 0);
    QTest::mouseClick(rg.button(0), Qt::LeftButton);
    QCOMPARE(rg.itemIndex(), 0);
    QCOMPARE(clicked.count(), 1);
    // -1 clears the selection again.
    rg.setItemIndex(-1);
    QCOMPARE(rg.itemIndex(), -1);
}

void TestWidgets::realBoxesSpeakChinese()
{
    // The button texts checked below are the translated ones, so installing the translations must
    // succeed.
    QVERIFY(platform::installChineseTranslations());
    // the real boxes, closed by a timer once they show
    struct Seen {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString caption;
        QStringList buttons;
        QWidget *parent = nullptr;
        int width = 0;
    };
    // watch arms a 50 ms timer before the blocking call, and the box's modal loop runs it, so the
    // timer can read the box and close it with done(0). If no message box is active, the fields
    // keep their defaults and the comparisons fail.
    auto watch = [](Seen &seen) {
        QTimer::singleShot(50, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.icon = box->icon();
            seen.caption = box->windowTitle();
            seen.parent = box->parentWidget();
            seen.width = box->width();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text().remove(QLatin1Char('&'));
            box->done(0);
        });
    };
    // a window that stays on top owns the boxes it asks for
    QDialog onTop(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    auto *field = new QLineEdit(&onTop);
    onTop.show();
    Seen m;
    watch(m);
    mymsg(field, QStringLiteral("文本"));
    QCOMPARE(m.icon, QMessageBox::Question);
    QCOMPARE(m.caption, QStringLiteral("提示"));
    // The real box from mymsg has one button and is owned by the on-top dialog.
    QCOMPARE(m.buttons, QStringList{QStringLiteral("确定")});
    QCOMPARE(m.parent, &onTop);
    Seen q;
    watch(q);
    platform::askYesNo(field, QStringLiteral("问题"), QStringLiteral("提示"));
    QCOMPARE(q.buttons.size(), 2);
    // The Yes text may carry a mnemonic suffix, so both forms are accepted.
    QVERIFY(q.buttons.contains(QStringLiteral("是")) || q.buttons.contains(QStringLiteral("是(Y)")));
    QCOMPARE(q.parent, &onTop);
    // a two-character text still leaves the whole caption room beside the frame's buttons
    QApplication::setApplicationName(QStringLiteral("Lexorin"));
    Seen plain;
    watch(plain);
    platform::showMessage(field, QStringLiteral("好"));
    // With no caption given, showMessage uses the application name.
    QCOMPARE(plain.caption, QStringLiteral("Lexorin"));
    // The box must be at least as wide as the caption in the title-bar font plus captionFrameRoom.
    QVERIFY2(plain.width >= QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(plain.caption)
                                + platform::captionFrameRoom,
             qPrintable(QString::number(plain.width)));
}

// Hovering turns the link's text red through its palette. The tooltip shown for the link must keep
// its own text colour and not take the red.
void TestWidgets::linkColourStaysOffTooltips()
{
    QWidget w;
    auto *link = new LinkLabel(QStringLiteral("获取更多"), &w);
    link->setToolTip(QStringLiteral("下载一些免费函数库或付费购买函数库说明"));
    w.show();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QToolTip::showText(link->mapToGlobal(QPoint(1, 1)), link->toolTip(), link);
    QWidget *tip = nullptr;
    // The tooltip is a top-level QTipLabel, and the one that is visible is the one just shown.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = top;
    QVERIFY(tip);
    QVERIFY(tip->palette().color(QPalette::WindowText) != QColor(255, 0, 0));
    QToolTip::hideText();
}

// Each row gives whether the process runs as root, and the variable's value before and after. Only
// root gets 1, an ordinary user leaves it unset, and a value the user set is kept.
void TestWidgets::sandboxOnlyForRoot_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("ordinary user") << false << QByteArray() << QByteArray();
    QTest::newRow("root") << true << QByteArray() << QByteArray("1");
    QTest::newRow("root, set by the user") << true << QByteArray("0") << QByteArray("0");
}

void TestWidgets::sandboxOnlyForRoot()
{
    QFETCH(bool, root);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // The current value is saved here and written back at the end.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // An empty before means the variable is absent.
    if (before.isEmpty())
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    else
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", before);
    platform::prepareWebEngineSandbox(root);
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), after);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
}

namespace {
// Counts CountedNode objects alive; each run of the test resets it.
int liveNodes = 0;

// The constructor raises liveNodes and the destructor lowers it, so a node freed twice or never
// shows in the count.
struct CountedNode : QTreeWidgetItem {
    explicit CountedNode(const QString &text) : QTreeWidgetItem(QStringList{text}) { ++liveNodes; }
    ~CountedNode() override { --liveNodes; }
};
} // namespace

// Either the event loop frees the cleared nodes before the tree is deleted, or the tree is deleted
// first and must free them itself.
void TestWidgets::clearNodesFreesLater_data()
{
    QTest::addColumn<bool>("eventLoopFirst");
    QTest::newRow("freed by the event loop") << true;
    QTest::newRow("freed with the tree") << false;
}

// The tree is empty at once, nothing stays selected, and the old nodes are freed exactly once:
// by the event loop, or with the tree when it goes first.
void TestWidgets::clearNodesFreesLater()
{
    QFETCH(bool, eventLoopFirst);
    liveNodes = 0;
    auto *tree = new BrowseTree;
    // Two rounds, each of one root and 50 children with a child made current, so clearing must
    // also drop the selection.
    for (int round = 0; round < 2; ++round) {
        auto *root = new CountedNode(QStringLiteral("A开头"));
        for (int i = 0; i < 50; ++i)
            root->addChild(new CountedNode(QStringLiteral("f%1").arg(i)));
        tree->addTopLevelItem(root);
        root->setExpanded(true);
        tree->setCurrentItem(root->child(7));
        tree->clearNodes();
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(!tree->currentItem());
        QVERIFY(tree->selectedItems().isEmpty());
    }
    // All 102 nodes from both rounds are still alive: clearNodes emptied the tree but deferred
    // freeing them.
    QCOMPARE(liveNodes, 102);
    tree->addTopLevelItem(new CountedNode(QStringLiteral("B开头")));
    if (eventLoopFirst) {
        // Posted events are delivered and the loop runs briefly so the deferred freeing happens.
        // Only the new B node remains.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(20);
        QCOMPARE(liveNodes, 1);
        QCOMPARE(tree->topLevelItemCount(), 1);
    }
    delete tree;
    // Deleting the tree frees what is left on either path, and a count of exactly 0 shows no node
    // was freed twice.
    QCOMPARE(liveNodes, 0);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
