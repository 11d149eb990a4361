#include "ui/qt/browser_page.hpp"

#include <QTimer>

namespace cartolane {

namespace {

// A window the page asked for: it is never shown. Its first navigation
// goes through the same policy (home loads in the pane, anything else
// opens in the desktop's browser), then it goes away.
class PopupCatcher : public QWebEnginePage {
 public:
  PopupCatcher(HomePage* pane, HomePage::Policy policy)
      : QWebEnginePage(pane), m_pane(pane), m_policy(std::move(policy)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!m_done) {
      m_done = true;
      if (m_policy(url)) m_pane->setUrl(url);
      QTimer::singleShot(0, this, [this] { deleteLater(); });
    }
    return false;
  }

 private:
  HomePage* m_pane;
  HomePage::Policy m_policy;
  bool m_done = false;
};

}  // namespace

HomePage::HomePage(Policy policy, QObject* parent) : QWebEnginePage(parent), m_policy(std::move(policy)) {}

bool HomePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return m_policy(url);
}

QWebEnginePage* HomePage::createWindow(WebWindowType) { return new PopupCatcher(this, m_policy); }

}  // namespace cartolane
