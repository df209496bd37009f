// GetEEPROM and SetEEPROM against an EEPROM image file read and written by the real dd.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "service_harness.h"

namespace vantrel::test {
namespace {

using service::EEPROM;
using Image = std::string;  // 256 bytes

// Every byte starts as i*7 mod 256, so unexpected writes to unrelated offsets show up as changed
// bytes. Byte 0 is the mode byte (0x00 decodes as USE_DEFAULT), bytes 1 to 6 hold the serial, byte
// 121 is the compatibility register and bytes 250 to 255 the MAC address.
Image baseImage() {
  Image image(256, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  image[0] = 0x00;
  image[1] = 0x00;
  image[2] = 0x00;
  image[3] = 0x00;
  image[4] = 0x00;
  image[5] = 0x30;  // serial number 0x3039 = 12345
  image[6] = 0x39;
  image[121] = static_cast<char>(0xA4);  // TUC on (bit 0 clear), other bits set
  const unsigned char mac[] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  for (std::size_t i = 0; i < 6; ++i) image[250 + i] = static_cast<char>(mac[i]);
  return image;
}

// One row of the parameterised table. prepare edits the base image before it is stored;
// expectedChange is applied to that prepared image to give the file contents expected afterwards.
// code and message describe the status, where message is compared as a prefix.
struct EepromCase {
  std::string name;
  std::function<void(Image&)> prepare;          // the stored image before the call
  std::optional<service::EEPROMWrite> request;  // none: GetEEPROM
  grpc::StatusCode code;
  std::string message;
  std::function<void(Image&)> expectedChange;  // from the prepared image
  std::optional<EEPROM::Mode> replyMode = std::nullopt;
};

// With withEeprom false the request's eeprom field stays unset, which the server refuses as an
// invalid argument; authorization defaults to empty.
service::EEPROMWrite write(std::function<void(EEPROM&)> fill, const std::string& authorization = "",
                           bool withEeprom = true) {
  service::EEPROMWrite request;
  if (withEeprom) fill(*request.mutable_eeprom());
  request.set_authorization(authorization);
  return request;
}

void noChange(Image&) {}

class EepromAccess : public ::testing::TestWithParam<EepromCase> {};

// Runs one row: it stores the image, calls SetEEPROM when the row has a request and GetEEPROM
// otherwise, and then checks the status, the stored bytes, the stderr log and the reply mode.
TEST_P(EepromAccess, RepliesAndStoresAsTheImageLayoutSays) {
  const EepromCase& c = GetParam();
  ServiceHarness h;
  Image stored = baseImage();
  c.prepare(stored);
  FakeDevice::writeFile(h.device.eepromFile(), stored);

  EEPROM reply;
  grpc::ClientContext context;
  ::testing::internal::CaptureStderr();
  grpc::Status status = c.request ? h.stub->SetEEPROM(&context, *c.request, &reply)
                                  : h.stub->GetEEPROM(&context, service::Empty(), &reply);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(status.error_code(), c.code) << status.error_message();
  EXPECT_EQ(status.error_message().substr(0, c.message.size()), c.message);
  Image expected = stored;
  c.expectedChange(expected);
  EXPECT_EQ(FakeDevice::readFile(h.device.eepromFile()), expected);
  if (c.request) {
    EXPECT_NE(log.find("Got SetEEPROM Request: "), std::string::npos);
    // The authorization text must never appear in the log, not even when the call is refused.
    if (!c.request->authorization().empty()) {
      EXPECT_EQ(log.find(c.request->authorization()), std::string::npos) << "authorization logged";
    }
  }
  if (c.replyMode) {
    EXPECT_EQ(reply.mode(), *c.replyMode);
  }
  // Refusals must also match the message exactly, not only as a prefix.
  if (c.code == grpc::StatusCode::PERMISSION_DENIED) {
    EXPECT_EQ(status.error_message(), c.message);
    EXPECT_NE(log.find("SetEEPROM refused: wrong authorization for a serial number write"),
              std::string::npos);
  }
  if (c.code == grpc::StatusCode::INTERNAL) {
    EXPECT_NE(log.find("EEPROM read failed: "), std::string::npos) << log;
  }
  // A successful call's reply must serialise to the same bytes as a fresh GetEEPROM, so the reply
  // reflects what was actually stored.
  if (status.ok()) {
    // The reply is what a following read shows.
    EEPROM again;
    grpc::ClientContext second;
    ASSERT_TRUE(h.stub->GetEEPROM(&second, service::Empty(), &again).ok());
    EXPECT_EQ(reply.SerializeAsString(), again.SerializeAsString());
  }
}

TEST(EepromRead, DecodesEveryField) {
  ServiceHarness h;
  FakeDevice::writeFile(h.device.eepromFile(), baseImage());
  EEPROM reply;
  grpc::ClientContext context;
  ASSERT_TRUE(h.stub->GetEEPROM(&context, service::Empty(), &reply).ok());
  EXPECT_EQ(reply.mode(), EEPROM::USE_DEFAULT);
  EXPECT_EQ(reply.serialnumber(), 12345u);
  // The test expects vendorid to decode to the same six bytes as the MAC address.
  EXPECT_EQ(reply.macaddress(), 0x001B2C3D4E5Fu);
  EXPECT_EQ(reply.vendorid(), 0x001B2C3D4E5Fu);
  ASSERT_TRUE(reply.has_compatibilitycontrolregister());
  EXPECT_TRUE(reply.compatibilitycontrolregister().tuc());
}

// Returns an image mutator, so a row can use setByte(0, 0x02) directly as prepare or
// expectedChange.
const auto setByte = [](std::size_t offset, unsigned char value) {
  return [=](Image& image) { image[offset] = static_cast<char>(value); };
};

INSTANTIATE_TEST_SUITE_P(
    UpdateService, EepromAccess,
    ::testing::Values(
        EepromCase{"ModeByteFFReadsAsDefault", setByte(0, 0xFF), std::nullopt, grpc::StatusCode::OK,
                   "", noChange, EEPROM::USE_DEFAULT},
        EepromCase{"ModeByte07ReadsAsInvalid", setByte(0, 0x07), std::nullopt, grpc::StatusCode::OK,
                   "", noChange, EEPROM::INVALID},
        EepromCase{"ModeByte02ReadsAsVendor", setByte(0, 0x02), std::nullopt, grpc::StatusCode::OK,
                   "", noChange, EEPROM::USE_VENDOR},
        EepromCase{"ShortImageIsRefused", [](Image& i) { i.resize(100); }, std::nullopt,
                   grpc::StatusCode::INTERNAL, "Error reading EEPROM: invalid EEPROMView size",
                   noChange},
        EepromCase{"ModeChangeClientRequest", noChange,
                   write(
                       [](EEPROM& e) {
                         // Setting only the compatibility register leaves tuc false, so bit 0 of
                         // byte 121 gets set: 0xA4 becomes 0xA5. The mode USE_SERIAL is stored as
                         // 0x01. The wrong authorization does not matter because no serial is
                         // written.
                         e.set_mode(EEPROM::USE_SERIAL);
                         e.mutable_compatibilitycontrolregister();
                       },
                       "wrong!"),
                   grpc::StatusCode::OK, "",
                   [](Image& i) {
                     i[0] = 0x01;
                     i[121] = static_cast<char>(0xA5);
                   }},
        EepromCase{"DefaultModeWritesZero", setByte(0, 0x02), write([](EEPROM&) {}),
                   grpc::StatusCode::OK, "", setByte(0, 0x00)},
        EepromCase{"InvalidModeWritesZero", setByte(0, 0x01),
                   write([](EEPROM& e) { e.set_mode(EEPROM::INVALID); }), grpc::StatusCode::OK, "",
                   setByte(0, 0x00)},
        EepromCase{"IgnoreKeepsTheModeAndTucTrueClearsBitZero",
                   [](Image& i) {
                     // IGNORE keeps mode byte 0x02, and tuc true clears bit 0 of 0x01, giving
                     // 0x00.
                     i[0] = 0x02;
                     i[121] = 0x01;
                   },
                   write([](EEPROM& e) {
                     e.set_mode(EEPROM::IGNORE);
                     e.mutable_compatibilitycontrolregister()->set_tuc(true);
                   }),
                   grpc::StatusCode::OK, "", setByte(121, 0x00)},
        EepromCase{"SerialWithTheRightAuthorization", noChange,
                   write(
                       [](EEPROM& e) {
                         // 65535 is stored big-endian in bytes 1 to 6, giving 00 00 00 00 FF FF.
                         e.set_mode(EEPROM::IGNORE);
                         e.set_serialnumber(65535);
                       },
                       kTestAuthorization),
                   grpc::StatusCode::OK, "",
                   [](Image& i) { i.replace(1, 6, std::string("\0\0\0\0\xFF\xFF", 6)); }},
        EepromCase{"SerialAboveRangeNeedsNoAuthorizationAndIsKept", noChange, write([](EEPROM& e) {
                     // The row expects a serial of 65536 to be accepted without authorization and
                     // to leave every stored byte as it was.
                     e.set_mode(EEPROM::IGNORE);
                     e.set_serialnumber(65536);
                   }),
                   grpc::StatusCode::OK, "", noChange},
        EepromCase{"SerialWithALongerAuthorizationIsRefused", noChange,
                   write(
                       [](EEPROM& e) {
                         e.set_mode(EEPROM::USE_SERIAL);
                         e.set_serialnumber(1);
                       },
                       std::string(kTestAuthorization) + "x"),
                   grpc::StatusCode::PERMISSION_DENIED,
                   "Error setting Serial Number. Invalid authorization: " +
                       std::string(kTestAuthorization) + "x",
                   noChange},
        EepromCase{"SerialWithAWrongAuthorizationIsRefused", noChange,
                   write([](EEPROM& e) { e.set_serialnumber(7); }, "s3cret"),
                   grpc::StatusCode::PERMISSION_DENIED,
                   "Error setting Serial Number. Invalid authorization: s3cret", noChange},
        // A refusal that would end in white space is still readable to strict HTTP/2 peers.
        EepromCase{"EmptyAuthorizationIsShownQuoted", noChange,
                   write([](EEPROM& e) { e.set_serialnumber(7); }, ""),
                   grpc::StatusCode::PERMISSION_DENIED,
                   "Error setting Serial Number. Invalid authorization: \"\"", noChange},
        EepromCase{"AuthorizationEndingInSpaceIsShownQuoted", noChange,
                   write([](EEPROM& e) { e.set_serialnumber(7); }, "k3y-0 "),
                   grpc::StatusCode::PERMISSION_DENIED,
                   "Error setting Serial Number. Invalid authorization: \"k3y-0 \"", noChange},
        EepromCase{"RequestWithoutEepromIsRefused", noChange, write([](EEPROM&) {}, "", false),
                   grpc::StatusCode::INVALID_ARGUMENT, "Invalid EEPROM config in request.",
                   noChange},
        EepromCase{"UnreadableImageRefusesTheWrite", [](Image& i) { i.resize(255); },
                   write([](EEPROM& e) { e.set_mode(EEPROM::USE_SERIAL); }),
                   grpc::StatusCode::INTERNAL,
                   "Error reading initial EEPROM state: invalid EEPROMView size", noChange}),
    [](const auto& info) { return info.param.name; });

// No image file is written, so dd exits with status 1 and its exit status appears in the message.
TEST(EepromRead, MissingEepromFileFailsWithTheReadError) {
  ServiceHarness h;
  EEPROM reply;
  grpc::ClientContext context;
  grpc::Status status = h.stub->GetEEPROM(&context, service::Empty(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "Error reading EEPROM: exit status 1");
}

}  // namespace
}  // namespace vantrel::test
