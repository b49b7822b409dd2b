// The status bytes: the field device status, the communication status, the three
// device-specific status bytes and the device flags.
#include "module/variables/value_list_hart.h"

namespace gnx::module::lists {
namespace {

// Each array lists the status classes one bit switches on; AppendBits sets them in array order,
// and the codes are StatusClass positions, so kInitialising writes 1 then 8.
constexpr std::int32_t kHardwareBit[] = {kHardware};
constexpr std::int32_t kSoftwareBit[] = {kSoftware};
constexpr std::int32_t kInitialising[] = {kSoftware, kSelfCorrecting};
constexpr std::int32_t kIncompleteCurve[] = {kState, kSelfCorrecting};
// Data and state warnings differ only in their first class; both are correctable.
constexpr std::int32_t kDataWarning[] = {kData, kCorrectable};
constexpr std::int32_t kStateWarning[] = {kState, kCorrectable};
// Shared by all five communication error bits.
constexpr std::int32_t kCommunicationError[] = {kHardware, kCorrectable};
constexpr std::int32_t kMoreStatus[] = {kMore};
// Cold start and configuration change are both kMisc; only the latter adds
// kIgnoreInTemporaryMaster, so device_status 0x40 writes classes 5 then 15.
constexpr std::int32_t kColdStart[] = {kMisc};
constexpr std::int32_t kConfigurationChanged[] = {kMisc, kIgnoreInTemporaryMaster};

// Output classes for the four low device status bits, one each; AppendBits writes both flags, so a
// marginal row writes flag 0 false and flag 1 true.
constexpr OutputRow kMarginalVariable[] = {{.kind = kDynamicVariable, .fixed = false, .marginal = true}};
constexpr OutputRow kMarginalOutput[] = {{.kind = kAnalogOutput, .fixed = false, .marginal = true}};
// The only row with the fixed flag, used by mask 0x08.
constexpr OutputRow kFixedOutput[] = {{.kind = kAnalogOutput, .fixed = true, .marginal = false}};

// The four low bits carry only output classes and the four high bits only status classes; 0x10 and
// 0x80 share kMoreStatus, and the 0x40 text alone has no Japanese segment.
constexpr BitRow kDeviceStatusBits[] = {
    {.mask = 0x01,
     .text = "Process applied to the primary variable is outside the operating limits of the field device"
             "|fr|Variable primaire hors limites"
             "|de|Prozesswert der Primärvariablen außerhalb der Betriebsgrenzen des Feldgeräts"
             "|kt|syuhennsuu no purosesuti ga gennba kiki no dousa gennkaigai",
     .outputs = kMarginalVariable},
    {.mask = 0x02,
     .text = "Process applied to the non-primary variable is outside the operating limits of the field device"
             "|fr|Variable non primaire hors lim."
             "|de|Prozesswert einer Nicht-Primärvariablen außerhalb der Betriebsgrenzen des Feldgeräts"
             "|kt|hisyuhennsuu no purosesuti ga gennba kiki no dousa gennkaigai",
     .outputs = kMarginalVariable},
    {.mask = 0x04,
     .text = "Analog output 1 and its digital representation are outside the operating range limits, and not "
             "responding to input"
             "|fr|Var prim & sortie analog 1 sat"
             "|de|Analogausgang 1 und sein Digitalwert außerhalb des Betriebsbereichs, keine Reaktion auf den Eingang"
             "|kt|anarogu syuturyoku 1 to sono dezitaruti ga dousa hannigai de, nyuuryoku ni outou sinai",
     .outputs = kMarginalOutput},
    {.mask = 0x08,
     .text = "Analog output 1 and its digital representation are in fixed mode, and not responsive to input changes"
             "|fr|Var prim & sortie analog 1 const"
             "|de|Analogausgang 1 und sein Digitalwert im Festwertbetrieb, keine Reaktion auf Eingangsänderungen"
             "|kt|anarogu syuturyoku 1 to sono dezitaruti ga koteimoodo de, nyuuryoku hennka ni outou sinai",
     .outputs = kFixedOutput},
    {.mask = 0x10,
     .text = "Field device has more status available"
             "|fr|L'appareil de terrain a d'autres états disponibles"
             "|de|Feldgerät hat weitere Statusinformationen"
             "|kt|gennba kiki ni tuika no suteetasu ga arimasu",
     .classes = kMoreStatus},
    {.mask = 0x20,
     .text = "A reset or self test of the field device has occurred, or power has been removed and reapplied"
             "|fr|Réinitialisation ou autotest de l'appareil de terrain, ou coupure et rétablissement de l'alimentation"
             "|de|Reset oder Selbsttest des Feldgeräts erfolgt, oder Versorgung aus- und wieder eingeschaltet"
             "|kt|gennba kiki no risetto mataha zikosinndann ga okonawareta ka, denngenn ga saitounyuu saremasita",
     .classes = kColdStart},
    {.mask = 0x40,
     .text = "A modification has been made to the configuration of the field device"
             "|fr|La configuration de l'appareil de terrain a été modifiée"
             "|de|Die Konfiguration des Feldgeräts wurde geändert",
     .classes = kConfigurationChanged},
    {.mask = 0x80,
     .text = "Field device has malfunctioned due to a hardware error or failure"
             "|fr|L'appareil de terrain est défaillant suite à une erreur ou panne matérielle"
             "|de|Feldgerät ist wegen eines Hardwarefehlers oder -ausfalls gestört"
             "|kt|haadouea no eraa mataha kosyou ni yori gennba kiki ga huguai desu",
     .classes = kMoreStatus},
};

// Masks 0x01 and 0x04 have no row, so comm_status holds five bits; the rows give mask, text and
// classes by position and leave the outputs empty. Two texts have no Japanese segment.
constexpr BitRow kCommStatusBits[] = {
    {0x02, "Buffer overflow|fr|Débordement de tampon|de|Pufferüberlauf|kt|baffa oobaafuroo", kCommunicationError},
    {0x08, "Longitudinal parity error|fr|Erreur de parité longitudinale|de|Längsparitätsfehler", kCommunicationError},
    {0x10, "Framing error|fr|Erreur de trame|de|Rahmenfehler|kt|fureemingu eraa", kCommunicationError},
    {0x20, "Overrun error|fr|Erreur de dépassement|de|Überlauffehler|kt|oobaarann eraa", kCommunicationError},
    {0x40, "Vertical parity error|fr|Erreur de parité verticale|de|Querparitätsfehler", kCommunicationError},
};

// The device's messages, four display lines of 20 characters, each padded to 21.
#define GNX_CHECK_SENSOR(number) "CHECK SENSOR AND     SENSOR WIRING        REFER TO MANUAL      ERROR   NO. " number
// The number lands in the last display line because each earlier line is padded to 21 characters:
// GNX_OVERPRESSURE("115") ends in "ERROR   NO. 115", as the tests expect.
#define GNX_OVERPRESSURE(number) "SENSOR OVERPRESSURE  REFER TO MANUAL      ERROR   NO. " number

// Listed from 0x80 down to 0x01, which is also the order the entries are written; all but 0x40 are
// classed hardware, and 0x40 is classed software and self-correcting.
constexpr BitRow kStatusGroup1Bits[] = {
    {0x80, "GAUGE DATA           FRAM                 NOT STORED           ERROR   NO. 110", kHardwareBit},
    {0x40, "INITIALIZATION       PLEASE WAIT          WARNING NO. 103", kInitialising},
    {0x20, "CHECKSUM ERROR       REFER INSTR. MANUAL  ERROR   NO. 101", kHardwareBit},
    {0x10, GNX_CHECK_SENSOR("111"), kHardwareBit},
    {0x08, GNX_CHECK_SENSOR("112"), kHardwareBit},
    {0x04, GNX_CHECK_SENSOR("113"), kHardwareBit},
    {0x02, GNX_CHECK_SENSOR("114"), kHardwareBit},
    {0x01, GNX_OVERPRESSURE("115"), kHardwareBit},
};

// From 0x80 down the classes run hardware; software twice; state with self-correcting; data with
// correctable three times; and state with correctable for 0x01.
constexpr BitRow kStatusGroup2Bits[] = {
    {0x80, GNX_OVERPRESSURE("120"), kHardwareBit},
    {0x40, "UP-/DOWN LOAD ACTIVE REFER TO MANUAL      ERROR   NO. 106", kSoftwareBit},
    {0x20, "DOWN-LOAD ERROR      REFER TO MANUAL      ERROR   NO. 116", kSoftwareBit},
    {0x10, "MANUAL CURVE         NOT COMPLETE         NOT USABLE           ERROR NR.        605", kIncompleteCurve},
    {0x08, "MANUAL CURVE         NO. OF LINEARIZATION POINTS < 2           WARNING NR.      604", kDataWarning},
    {0x04, "LINEARIZATION        FAILURE              LINEARIZATION POINTS WARNING NR.      602", kDataWarning},
    {0x02, "VALUES ARE OUTSIDE   SENSOR LIMITS        ERROR   NO. 118", kDataWarning},
    {0x01, "ZERO (LRV) WAS NOT   ACCEPTED             WARNING NO. 670", kStateWarning},
};

// 0x80 to 0x04 are correctable state warnings, and the two lowest bits are classed hardware.
constexpr BitRow kStatusGroup3Bits[] = {
    {0x80, "20MA VALUE (URV) WAS NOT ACCEPTED         WARNING NO. 671", kStateWarning},
    {0x40, "ZERO VALUE (LRV)     REACHED SENSOR LIMITS(LRL / URL)          WARNING NO. 672", kStateWarning},
    {0x20, "20MA VALUE (URV)     REACHED SENSOR LIMITS(LRL / URL)          WARNING NO. 673", kStateWarning},
    {0x10, "VALUE WAS NOT        ACCEPTED             TURN DOWN TOO HIGH   WARNING NO. 674", kStateWarning},
    {0x08, "PRESSURE IS OUTSIDE  SENSOR_LIMITS        P < LRL / P> URL     WARNING NO. 675", kStateWarning},
    {0x04, "OPERATING MODE       SIMULATION                                WARNING NO. 613", kStateWarning},
    {0x02, "SLOPE CALIBRATION    SENSOR               REFER TO MANUAL      WARNING NO. 104", kHardwareBit},
    {0x01, "CURRENT OUT OF RANGE REFER TO MANUAL      WARNING NO. 620", kHardwareBit},
};
#undef GNX_CHECK_SENSOR
#undef GNX_OVERPRESSURE

// Each maximum is the highest mask the byte can show: 128 for the full status bytes, 64 for
// comm_status whose top row is 0x40, and 4 for device_flags. device_flags has no rows of its own;
// its copied part gives masks 1, 2 and 4 and takes their texts from flag_assignment's entries.
constexpr BitList kLists[] = {
    {.name = "xmtr_specific_status_2", .maximum = 128, .rows = kStatusGroup3Bits},
    {.name = "comm_status", .maximum = 64, .rows = kCommStatusBits},
    {.name = "device_status", .maximum = 128, .rows = kDeviceStatusBits},
    {.name = "device_flags", .maximum = 4, .copied = {.rows = kFlagAssignments, .copied_from = "flag_assignment"}},
    {.name = "xmtr_specific_status_0", .maximum = 128, .rows = kStatusGroup1Bits},
    {.name = "xmtr_specific_status_1", .maximum = 128, .rows = kStatusGroup2Bits},
};
// Six bit lists, the number the tests count as bit-enumerated names.
static_assert(std::size(kLists) == 6);

}  // namespace

// A view of the static array, valid for the whole run, in the order above.
std::span<const BitList> StatusLists() { return kLists; }

}  // namespace gnx::module::lists
