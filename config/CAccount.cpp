/*
 * Hosts the account picker control in a widget and forwards its events to a handler. The
 * constructor creates the control, Advise connects a sink to it once, and the destructor
 * disconnects it; without a control factory the widget stays empty and Advise does nothing.
 */
#include "CAccount.h"

#include <QHBoxLayout>

#include "CAtlException.h"
#include "CQnTarvConfigApp.h"

CAccount::CAccount(UINT controlId, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("c%1").arg(controlId));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::shared_ptr<IControlFactory> factory = TheApp().Services().controlFactory;
  if (!factory) return;
  ControlInstance control = factory->CreateControl(CLSID_AccountPicker, this);
  m_control = control.unknown;
  if (control.widget != nullptr) {
    layout->addWidget(control.widget);
    setFocusProxy(control.widget);
    setFocusPolicy(Qt::StrongFocus);
  }
}

CAccount::~CAccount() {
  if (m_point) m_point->Unadvise(m_cookie);
}

CComPtr<IAccountPicker> CAccount::Picker() const {
  CComPtr<IAccountPicker> picker;
  if (!m_control) return picker;
  const HRESULT hr = m_control->QueryInterface(IID_IAccountPicker, reinterpret_cast<void**>(&picker));
  // A control without this interface gives a null picker; other failures are raised.
  if (hr != E_NOINTERFACE) qn::Check(hr);
  return picker;
}

void CAccount::Advise(CWizardPage* page, CAccountEventSink::Handler handler) {
  if (!m_control || m_point) return;
  CComQIPtr<IConnectionPointContainer> container(m_control);
  if (!container) return;
  CComPtr<IConnectionPoint> point;
  if (FAILED(container->FindConnectionPoint(DIID__IAccountPickerEvents, &point))) return;
  CComObject<CAccountEventSink>* sink = nullptr;
  qn::Check(CComObject<CAccountEventSink>::CreateInstance(&sink));
  // Takes the first reference, so the sink is freed if a later step throws.
  CComPtr<IDispatch> held(sink);
  sink->Bind(page, std::move(handler));
  qn::Check(point->Advise(held, &m_cookie));
  // Set only once the connection stands, so the destructor has a valid cookie to hand back.
  m_point = point;
}
