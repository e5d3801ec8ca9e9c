// The table positions of the interface methods the program calls or implements, as the ABI
// documentation numbers them. The declarations are written by hand, so one slot left out or put in
// the wrong place would shift every method after it; the compiler places them, and this checks it.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows/media_control_abi.h"
#include "platform/windows/webview2_abi.h"

namespace lumora::win32 {
namespace {

// GCC represents a pointer to a virtual member function, on Windows too, as one more than the
// method's byte offset in the table.
template <typename Method>
std::size_t slotOf(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  return (raw[0] - 1) / sizeof(void*);
}

TEST(InterfaceSlotsTest, WebView2MethodsSitWhereTheAbiPutsThem) {
  using namespace webview2;
  EXPECT_EQ(slotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::get_Language), 5u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7u);
  EXPECT_EQ(slotOf(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10u);
  EXPECT_EQ(slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2Environment::CreateWebResourceResponse), 4u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::get_ZoomFactor), 7u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::put_ZoomFactor), 8u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::add_AcceleratorKeyPressed), 19u);
  EXPECT_EQ(slotOf(&ICoreWebView2AcceleratorKeyPressedEventHandler::Invoke), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::get_KeyEventKind), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::get_VirtualKey), 4u);
  EXPECT_EQ(slotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::put_Handled), 8u);
  EXPECT_EQ(slotOf(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2::ExecuteScript), 29u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::put_Bounds), 6u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::MoveFocus), 12u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::Close), 24u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25u);
  EXPECT_EQ(slotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14u);
  EXPECT_EQ(slotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16u);
  EXPECT_EQ(slotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8u);
  EXPECT_EQ(slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6u);
  EXPECT_EQ(slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4u);
  EXPECT_EQ(slotOf(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5u);
  EXPECT_EQ(slotOf(&ICoreWebView2WebResourceRequest::get_Uri), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2::get_Settings), 3u);
  EXPECT_EQ(slotOf(&ICoreWebView2::Navigate), 5u);
  EXPECT_EQ(slotOf(&ICoreWebView2::add_NavigationStarting), 7u);
  EXPECT_EQ(slotOf(&ICoreWebView2::add_ProcessFailed), 25u);
  EXPECT_EQ(slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27u);
  EXPECT_EQ(slotOf(&ICoreWebView2::Reload), 31u);
  EXPECT_EQ(slotOf(&ICoreWebView2::PostWebMessageAsJson), 32u);
  EXPECT_EQ(slotOf(&ICoreWebView2::add_WebMessageReceived), 34u);
  EXPECT_EQ(slotOf(&ICoreWebView2::add_NewWindowRequested), 44u);
  EXPECT_EQ(slotOf(&ICoreWebView2::add_WebResourceRequested), 55u);
  EXPECT_EQ(slotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57u);
}

TEST(InterfaceSlotsTest, MediaControlMethodsFollowIInspectable) {
  using namespace media_control;
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSessionManagerStatics::RequestAsync), 6u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSessionManager::GetSessions), 7u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSession::get_SourceAppUserModelId), 6u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSession::TryGetMediaPropertiesAsync), 7u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSession::GetPlaybackInfo), 9u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSessionPlaybackInfo::get_PlaybackStatus), 7u);
  EXPECT_EQ(slotOf(&IGlobalSystemMediaTransportControlsSessionMediaProperties::get_Title), 6u);
  EXPECT_EQ(slotOf(&IVectorView<IInspectable>::GetAt), 6u);
  EXPECT_EQ(slotOf(&IVectorView<IInspectable>::get_Size), 7u);
  EXPECT_EQ(slotOf(&IAsyncOperation<IInspectable>::GetResults), 8u);
}

}  // namespace
}  // namespace lumora::win32
