/*
 * A widget that holds a web view and creates it only when first needed. Navigate records the URL.
 * With the engine disabled, it only reports through DocumentComplete whether a local file exists.
 * Otherwise the view is made once, either after the first visible paint or after a one-second
 * timer, and later calls load directly into it. QuietPage drops script dialogs, refuses
 * certificate errors, opens no new windows and sends clicked http, https and mailto links to the
 * desktop.
 */
#include "app/browser.h"
#include "platform/desktop.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// One switch for every browser in the program, read at each Navigate.
bool engineOn = true;

// A page that shows no dialog boxes and hands followed web links to the desktop.
class QuietPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Alerts are dropped, confirm and prompt answer no, and a certificate error stops the load.
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    bool certificateError(const QWebEngineCertificateError &) override { return false; }

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const QString scheme = url.scheme();
        // Only clicked links are handed on. Typed loads, redirects, reloads and other schemes go
        // to the engine as usual.
        if (type == NavigationTypeLinkClicked
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
                || scheme == QLatin1String("mailto"))) {
            platform::openUrl(url);
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    // window.open and links aimed at a new window open nothing.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

} // namespace

TWebBrowser::TWebBrowser(QWidget *parent) : TWebBrowser(Options(), parent) {}

TWebBrowser::TWebBrowser(const Options &options, QWidget *parent)
    : QWidget(parent), options_(options), background_(Qt::white)
{
    // paintEvent fills every rectangle it is given, so no erase is needed beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

void TWebBrowser::setEngineEnabled(bool on)
{
    engineOn = on;
}

bool TWebBrowser::engineEnabled()
{
    return engineOn;
}

// Runs at most once per browser: startPending needs pending_, which Navigate sets only while view_
// is still null.
void TWebBrowser::makeView()
{
    view_ = new QWebEngineView(this);
    auto *page = new QuietPage(view_);
    page->setBackgroundColor(background_);
    view_->setPage(page);
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::ShowScrollBars, options_.scrollBars);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    if (!options_.contextMenu) {
        view_->setContextMenuPolicy(Qt::NoContextMenu);
    } else {
        // The engine's own menu is English and offers commands that lead nowhere here (page
        // source, saving, new windows): a Chinese menu of the ones that work.
        view_->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view_, &QWidget::customContextMenuRequested, this, [this, page](const QPoint &pos) {
            QMenu menu(view_);
            const struct {
                QWebEnginePage::WebAction action;
                const char *text;
            } items[] = {{QWebEnginePage::Back, "后退"},
                         {QWebEnginePage::Forward, "前进"},
                         {QWebEnginePage::Reload, "刷新"},
                         {QWebEnginePage::Copy, "复制"},
                         {QWebEnginePage::SelectAll, "全选"}};
            for (const auto &it : items) {
                QAction *source = page->action(it.action);
                // Each entry triggers the page's own action, so it does exactly what the engine
                // command does.
                QAction *a = menu.addAction(QString::fromUtf8(it.text), source, &QAction::trigger);
                // Copy is enabled only while there is a selection. The other entries follow the
                // engine's own enabled state.
                a->setEnabled(source->isEnabled() && (it.action != QWebEnginePage::Copy || page->hasSelection()));
                if (it.action == QWebEnginePage::Reload)
                    menu.addSeparator();
            }
            menu.exec(view_->mapToGlobal(pos));
        });
    }
    if (!options_.textSelection) {
        QWebEngineScript noSelect;
        noSelect.setName(QStringLiteral("noselect"));
        noSelect.setInjectionPoint(QWebEngineScript::DocumentReady);
        // The script runs in the application world, away from page scripts. The style element it
        // adds still applies to the whole page.
        noSelect.setWorldId(QWebEngineScript::ApplicationWorld);
        noSelect.setSourceCode(QStringLiteral(
            "(function(){var s=document.createElement('style');"
            "s.textContent='*{-webkit-user-select:none;user-select:none}';"
            "(document.head||document.documentElement).appendChild(s);})();"));
        page->scripts().insert(noSelect);
    }
    connect(view_, &QWebEngineView::loadFinished, this, &TWebBrowser::DocumentComplete);
    layout()->addWidget(view_);
}

void TWebBrowser::Navigate(const QUrl &url)
{
    url_ = url;
    if (!engineOn) {
        // Reports success only for an existing local file. The zero-delay timer emits the signal
        // after Navigate returns, as a real load would.
        const bool ok = url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
        QTimer::singleShot(0, this, [this, ok] { emit DocumentComplete(ok); });
        return;
    }
    if (view_) {
        view_->load(url);
        return;
    }
    if (!pending_) {
        pending_ = true;
        // A fallback for a browser that is hidden or never painted. A browser already visible but
        // unpainted waits for its paint instead.
        QTimer::singleShot(1000, this, [this] {
            // A browser already shown but not yet painted is about to be: its paint starts the engine.
            if (!isVisible() || painted_)
                startPending();
        });
    }
    // Already on screen, so the engine starts now. The pending timer then finds nothing to do.
    if (painted_)
        startPending();
}

void TWebBrowser::startPending()
{
    if (!pending_)
        return;
    pending_ = false;
    makeView();
    view_->load(url_);
}

void TWebBrowser::setBackgroundColor(const QColor &color)
{
    // Kept for a view that is made later, and used to fill the widget until then.
    background_ = color;
    if (view_)
        view_->page()->setBackgroundColor(color);
    update();
}

void TWebBrowser::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    p.fillRect(e->rect(), background_);
    // painted_ is set only for a visible widget, so a grab of a hidden browser does not start the
    // engine.
    if (!painted_ && isVisible()) { // a grab of a hidden browser is not on the screen
        painted_ = true;
        // After this frame has gone to the screen.
        if (pending_)
            QTimer::singleShot(0, this, &TWebBrowser::startPending);
    }
}
