// The 189 variables of the device, in registration and dispatch order, with every
// attribute their procedure writes. Rows read as the host sees the variable; the few
// attributes that follow current values are small rules beside their rows.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "module/variables/catalogue.h"
#include "module/variables/lin_units.h"

namespace gnx::module::variables {
namespace {

// Short names for the three Handling values. They are used both in the row initialisers and as the
// results that the handling rules below return.
constexpr auto R = Handling::kRead;
// W appears only in the four universal rows polling_address, response_preambles,
// burst_command_number and burst_mode_select. No device, host or point row uses it.
constexpr auto W = Handling::kWrite;
// RW is what each handling rule below returns when the current values allow editing. R is what it
// returns when they do not.
constexpr auto RW = Handling::kReadWrite;

// Labels that several variables share.
constexpr std::string_view kSerialNoSensorLabel = "SERIAL-NO. SENS.|049SERIENNR. SENSOR";
// Shared by pressure_unit, which is read-only, and pressure_unit_edit, which carries the edit and
// read actions. Both show the same text, and changing it here changes both rows. The serial-number
// label above is shared the same way by sensor_serial_number and sensor_serial_number_matrix.
constexpr std::string_view kPressureUnitLabel = "SELECT PRESS.UNIT|049WAHL DRUCKEINH.";
// Shared by the read-only temperature_units and the writable temperature_units_edit, so the value
// and its edit copy carry one label.
constexpr std::string_view kTemperatureUnitLabel = "TEMPERATURE UNIT|049TEMPERATUREINH.";
// Shared by the read-only lin_units and lin_units_edit. Only lin_units_edit feeds LinearisedUnit,
// so the unit shown on the display range follows the edit copy.
constexpr std::string_view kLinUnitLabel = "UNIT AFTER LIN.|049EINHEIT NACH LIN.";
// Shared by the enumerated switch_sim and the float simulation_current. simulation_current is
// limited to 3.6 through 22.5 and carries C(11) instead of C(8).
constexpr std::string_view kSimCurrentLabel = "SIM. CURRENT|049SIM. STROM";
// Shared by totalizer_unit, which is read-only, and totalizer_unit_edit, which has no fixed
// handling.
constexpr std::string_view kCounterUnitLabel = "COUNTER UNIT|049ZAEHLEREINHEIT";
// Shared by three rows: instr_and_softw_no, the host-only instr_and_softw_no_ENUM (whose handling
// depends on the first) and instr_and_softw_no_DIAGNOSTIC.
constexpr std::string_view kVersionLabel = "INSTR.&SOFTW.NO|049GERAETE-&SW-NR.";
// Shared by security_locking and security_locking_DIAGNOSTIC, which also share the limits 0
// through 9990 or exactly 9999. Only the first has the lock rule and the edit actions.
constexpr std::string_view kSecurityLockingLabel = "SECURITY LOCKING|049VERRIEGELUNG";
// The double space makes this 16 characters, the same length as "DISPLAY AT 20 mA", so the two
// range labels line up. display_at_04 and display_at_04_OFFLINE share it, and both take their unit
// from LinearisedUnit.
constexpr std::string_view kDisplayAt04Label = "DISPLAY AT  4 mA|049ANZEIGE BEI  4 mA";

// Rows stay one variable per line group, as the catalogue reads.
// clang-format off

// ---- The universal description's variables and code tables (1-43) --------------------

constexpr auto kUniversalRows = std::to_array<VariableRow>({
    {.name = "xmtr_specific_status_2", .type = kBitEnumerated, .size = 1, .handling = R, .classes = C(8, 9, 10),
     .label = "Status group 3|fr|Groupe d'états 3|de|Statusgruppe 3|kt|suteetasu guruupu 3",
     .help = "Status group 3- Third group of the status conditions specific to this field device."
             "|fr|Groupe d'états 3- Troisième groupe des états propres à cet appareil de terrain."
             "|de|Statusgruppe 3- Dritte Gruppe der gerätespezifischen Statusmeldungen dieses Feldgeräts."
             "|kt|suteetasu guruupu 3- kono fiirudo kiki koyuu no suteetasu zyoukenn no daisann guruupu."},
    {.name = "unique_device_type_code", .type = kEnumerated, .size = 1, .classes = C(7)},
    {.name = "rosemount_model_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "rosemount_analytical_model_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "kayray_model_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "micro_motion_model_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "units_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "transfer_function_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "material_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "alarm_selection_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "write_protect_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "company_identification_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "burst_mode_control_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "physical_signaling_codes", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "flag_assignment", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "operating_mode_code", .type = kEnumerated, .size = 1, .classes = C(8)},
    {.name = "analog_output_numbers_code", .type = kEnumerated, .size = 1, .classes = C(12)},
    {.name = "response_code", .type = kEnumerated, .size = 1, .classes = C(10, 12),
     .help = "Response code- Code that the field device returns with every reply, telling whether the command "
             "was carried out and, if not, why."
             "|fr|Code de réponse- Code renvoyé par l'appareil de terrain avec chaque réponse, indiquant si la "
             "commande a été exécutée et, sinon, pourquoi."
             "|de|Antwortcode- Code, den das Feldgerät mit jeder Antwort zurückgibt; er zeigt an, ob der Befehl "
             "ausgeführt wurde und, falls nicht, warum."
             "|kt|outou koodo- fiirudo kiki ga subete no outou de kaesu koodo. komanndo ga zikkou sareta ka, "
             "sarenakatta baai ha sono riyuu wo simesu."},
    {.name = "comm_status", .type = kBitEnumerated, .size = 1, .classes = C(7, 9, 10),
     .help = "Comm status- Communication errors that the field device found in the last message it received "
             "from the host."
             "|fr|État comm.- Erreurs de communication détectées par l'appareil de terrain dans le dernier message "
             "reçu du système hôte."
             "|de|Komm.-Status- Kommunikationsfehler, die das Feldgerät in der zuletzt vom Host empfangenen "
             "Nachricht erkannt hat."
             "|kt|tuusinn suteetasu- fiirudo kiki ga hosuto kara saigo ni zyusinn sita messeezi de kennsyutu sita "
             "tuusinn eraa."},
    {.name = "device_status", .type = kBitEnumerated, .size = 1, .handling = R, .classes = C(7, 9, 10),
     .label = "Device status|de|Gerätestatus",
     .help = "Device status- Summary of the operating state of the field device, returned with every reply."
             "|fr|État de l'appareil- Résumé de l'état de fonctionnement de l'appareil de terrain, renvoyé avec "
             "chaque réponse."
             "|de|Gerätestatus- Zusammenfassung des Betriebszustands des Feldgeräts, die mit jeder Antwort "
             "zurückgegeben wird."
             "|kt|kiki suteetasu- fiirudo kiki no dousa zyoutai no gaiyou. subete no outou to tomo ni kaesareru."},
    {.name = "manufacturer_id", .type = kEnumerated, .size = 1, .handling = R, .classes = C(7),
     .label = "Manufacturer|fr|Fabricant|de|Hersteller|kt|meekaa",
     .help = "Manufacturer- Code of the company that made the field device, as listed in the manufacturer "
             "identification table."
             "|fr|Fabricant- Code de la société qui a fabriqué l'appareil de terrain, tel qu'il figure dans la "
             "table d'identification des fabricants."
             "|de|Hersteller- Code des Unternehmens, das das Feldgerät hergestellt hat, gemäß der Tabelle der "
             "Herstellerkennungen."
             "|kt|meekaa- fiirudo kiki wo seizou sita kaisya no koodo. meekaa sikibetu teeburu ni sitagau."},
    {.name = "device_type", .type = kEnumerated, .size = 1, .handling = R, .classes = C(7),
     .label = "Model|fr|Modèle|de|Modell|kt|moderu",
     .help = "Model- References the type of Field Device, usually an advertised model number, that is unique "
             "to a single manufacturer."
             "|fr|Modèle- Désigne le type d'appareil de terrain, en général une référence commerciale, propre à "
             "un seul fabricant."
             "|de|Modell- Bezeichnet den Typ des Feldgeräts, meist eine veröffentlichte Modellnummer, die nur bei "
             "einem Hersteller vorkommt."
             "|kt|moderu- fiirudo kiki no syurui wo simesu. tuujou ha kouhyou sareta katabann de, hitotu no meekaa "
             "no naka de yuiitu de aru."},
    {.name = "request_preambles", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(7),
     .label = "Num req preams|fr|Nb préamb. requête|de|Anz. Anfrage-Präambeln|kt|youkyuu puriannburu suu",
     .help = "Num req preams- Number of preambles the field device needs in front of every request from the "
             "host."
             "|fr|Nb préamb. requête- Nombre de préambules que l'appareil de terrain exige avant chaque requête du "
             "système hôte."
             "|de|Anz. Anfrage-Präambeln- Anzahl der Präambeln, die das Feldgerät vor jeder Anfrage des Hosts "
             "benötigt."
             "|kt|youkyuu puriannburu suu- hosuto kara no youkyuu no mae ni fiirudo kiki ga hituyou to suru "
             "puriannburu no kazu.",
     .limits = Range0(I(2), I(20))},
    {.name = "universal_revision", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(7),
     .label = "Universal rev|fr|Rév. universelle|de|Universal-Rev.|kt|yunibaasaru kaitei",
     .help = "Universal rev- Revision of the universal command set that the field device implements."
             "|fr|Rév. universelle- Révision du jeu de commandes universelles mis en œuvre par l'appareil de "
             "terrain."
             "|de|Universal-Rev.- Revision des universellen Befehlssatzes, den das Feldgerät unterstützt."
             "|kt|yunibaasaru kaitei- fiirudo kiki ga zissou suru yunibaasaru komanndo no kaitei banngou.",
     .limits = Max(I(253))},
    {.name = "transmitter_revision", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(7),
     .label = "Fld dev rev|fr|Rév. appareil|de|Geräte-Rev.|kt|fiirudo kiki kaitei",
     .help = "Fld dev rev- Revision of the command set specific to this type of field device."
             "|fr|Rév. appareil- Révision du jeu de commandes propre à ce type d'appareil de terrain."
             "|de|Geräte-Rev.- Revision des gerätespezifischen Befehlssatzes dieses Feldgerätetyps."
             "|kt|fiirudo kiki kaitei- kono syurui no fiirudo kiki ni koyuu no komanndo no kaitei banngou.",
     .limits = Range0(I(7), I(7))},
    {.name = "software_revision", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(8),
     .label = "Software rev|fr|Rév. logiciel|de|Software-Rev.|kt|sofutowea kaitei",
     .help = "Software rev- Revision of the software running in the field device."
             "|fr|Rév. logiciel- Révision du logiciel exécuté dans l'appareil de terrain."
             "|de|Software-Rev.- Revision der Software, die im Feldgerät läuft."
             "|kt|sofutowea kaitei- fiirudo kiki de ugoku sofutowea no kaitei banngou.",
     .limits = Range0(I(70), I(253))},
    {.name = "hardware_revision", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(8),
     .label = "Hardware rev|fr|Rév. matériel|de|Hardware-Rev.|kt|haadowea kaitei",
     .help = "Hardware rev- Revision of the electronics of the field device."
             "|fr|Rév. matériel- Révision de l'électronique de l'appareil de terrain."
             "|de|Hardware-Rev.- Revision der Elektronik des Feldgeräts."
             "|kt|haadowea kaitei- fiirudo kiki no dennsi kairo no kaitei banngou."},
    {.name = "physical_signaling_code", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = "Physicl signl code|fr|Code signal phys.|de|Phys. Signalcode|kt|buturi sinngou koodo",
     .help = "Physicl signl code- Physical layer over which the field device communicates, for example Bell 202 "
             "current."
             "|fr|Code signal phys.- Couche physique par laquelle l'appareil de terrain communique, par exemple "
             "Bell 202 en courant."
             "|de|Phys. Signalcode- Physikalische Schicht, über die das Feldgerät kommuniziert, zum Beispiel "
             "Bell 202 Strom."
             "|kt|buturi sinngou koodo- fiirudo kiki ga tuusinn ni siyou suru buturi sou. tatoeba .b.Bell 202.e. "
             "dennryuu."},
    {.name = "device_flags", .type = kBitEnumerated, .size = 1, .handling = R, .classes = C(7),
     .label = "Dev flags|fr|Indicateurs app.|de|Geräte-Flags|kt|kiki huragu",
     .help = "Dev flags- Flags that mark particular properties of the field device."
             "|fr|Indicateurs app.- Indicateurs qui signalent des propriétés particulières de l'appareil de terrain."
             "|de|Geräte-Flags- Kennzeichen für besondere Eigenschaften des Feldgeräts."
             "|kt|kiki huragu- fiirudo kiki no tokubetu na tokusei wo simesu huragu."},
    {.name = "device_id", .type = kUnsignedInteger, .size = 3, .handling = R, .classes = C(7),
     .label = "Dev id|fr|ID appareil|de|Geräte-ID|kt|kiki .b.ID.e.",
     .help = "Dev id- Number that identifies the field device, unique among all devices of the same manufacturer "
             "and model."
             "|fr|ID appareil- Numéro qui identifie l'appareil de terrain, unique parmi tous les appareils du même "
             "fabricant et du même modèle."
             "|de|Geräte-ID- Nummer, die das Feldgerät kennzeichnet; sie ist unter allen Geräten desselben "
             "Herstellers und Modells eindeutig."
             "|kt|kiki .b.ID.e.- fiirudo kiki wo sikibetu suru banngou. onazi meekaa, onazi moderu no kiki no naka "
             "de yuiitu."},
    {.name = "polling_address", .type = kUnsignedInteger, .size = 1, .handling = W, .classes = C(7),
     .label = "Poll addr|fr|Adr. interrog.|de|Polling-Adresse|kt|pooringu adoresu",
     .help = "Poll addr- Address under which the host polls the field device; any address other than 0 fixes "
             "the loop current (multidrop)."
             "|fr|Adr. interrog.- Adresse sous laquelle le système hôte interroge l'appareil de terrain ; toute "
             "adresse autre que 0 fige le courant de boucle (multipoint)."
             "|de|Polling-Adresse- Adresse, unter der der Host das Feldgerät abfragt; jede andere Adresse als 0 "
             "setzt den Schleifenstrom fest (Multidrop)."
             "|kt|pooringu adoresu- hosuto ga fiirudo kiki wo yobidasu adoresu. 0 igai no adoresu deha ruupu "
             "dennryuu ga kotei sareru (maruti doroppu).",
     .limits = Max(I(15))},
    {.name = "tag", .type = kPackedAscii, .size = 8, .handling = RW, .classes = C(8),
     .label = "SET TAG NUMBER|049SETZE MESSSTELLE",
     .help = "Tag- Text of up to eight characters that names the field device in the plant."
             "|fr|Repère- Texte de huit caractères au plus qui désigne l'appareil de terrain dans l'installation."
             "|de|Messstelle- Text von bis zu acht Zeichen, der das Feldgerät in der Anlage bezeichnet."
             "|kt|tagu- purannto nai de fiirudo kiki wo sikibetu suru 8 mozi made no tekisuto."},
    {.name = "message", .type = kPackedAscii, .size = 32, .classes = C(8),
     .label = "Message|fr|Message|de|Nachricht|kt|messeezi",
     .help = "Message- Text of up to 32 characters kept in the field device for the user's notes."
             "|fr|Message- Texte de 32 caractères au plus conservé dans l'appareil de terrain pour les notes de "
             "l'utilisateur."
             "|de|Nachricht- Text von bis zu 32 Zeichen, der im Feldgerät für Notizen des Anwenders gespeichert "
             "wird."
             "|kt|messeezi- yuuzaa no memo no tame ni fiirudo kiki ni hozonn sareru 32 mozi made no tekisuto."},
    {.name = "descriptor", .type = kPackedAscii, .size = 16, .classes = C(8),
     .label = "Descriptor|fr|Descripteur|de|Beschreibung|kt|kizyutusi",
     .help = "Descriptor- Text of up to 16 characters kept in the field device to describe it."
             "|fr|Descripteur- Texte de 16 caractères au plus conservé dans l'appareil de terrain pour le décrire."
             "|de|Beschreibung- Text von bis zu 16 Zeichen, der im Feldgerät zu seiner Beschreibung gespeichert "
             "wird."
             "|kt|kizyutusi- fiirudo kiki wo setumei suru tame ni kiki ni hozonn sareru 16 mozi made no tekisuto."},
    {.name = "date", .type = kDate, .size = 3, .classes = C(8),
     .label = "Date|fr|Date|de|Datum|kt|hiduke",
     .help = "Date- Date kept in the field device for the user's use, for example the date of the last "
             "calibration."
             "|fr|Date- Date conservée dans l'appareil de terrain à l'usage de l'utilisateur, par exemple celle du "
             "dernier étalonnage."
             "|de|Datum- Im Feldgerät gespeichertes Datum zur freien Verwendung, zum Beispiel das Datum der letzten "
             "Kalibrierung."
             "|kt|hiduke- yuuzaa ga ziyuu ni tukaeru fiirudo kiki nai no hiduke. tatoeba saigo no kousei no hi."},
    {.name = "write_protect", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = "Write protect|fr|Protect. écriture|de|Schreibschutz|kt|kakikomi hogo",
     .help = "Write protect- Tells whether the field device is write-protected, in which case its configuration "
             "cannot be changed through HART commands."
             "|fr|Protect. écriture- Indique si l'appareil de terrain est protégé en écriture ; sa configuration ne "
             "peut alors pas être modifiée par des commandes HART."
             "|de|Schreibschutz- Zeigt an, ob das Feldgerät schreibgeschützt ist; seine Konfiguration lässt sich "
             "dann nicht über HART-Befehle ändern."
             "|kt|kakikomi hogo- fiirudo kiki ga kakikomi hogo sarete iru ka dou ka wo simesu. hogo tyuu ha "
             ".b.HART.e. komanndo de settei wo henkou dekinai."},
    {.name = "private_label_distributor", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = "Distributor|fr|Distributeur|de|Vertrieb|kt|hannbaimoto",
     .help = "Distributor- Code of the company that sells the field device under its own name."
             "|fr|Distributeur- Code de la société qui vend l'appareil de terrain sous son propre nom."
             "|de|Vertrieb- Code des Unternehmens, das das Feldgerät unter eigenem Namen vertreibt."
             "|kt|hannbaimoto- fiirudo kiki wo zisya no namae de hannbai suru kaisya no koodo."},
    {.name = "final_assembly_number", .type = kUnsignedInteger, .size = 3, .classes = C(8),
     .label = "Final asmbly num|fr|N° assemblage final|de|Endmontagenummer|kt|saisyuu kumitate banngou",
     .help = "Final asmbly num- Number that identifies the final assembly of the field device, for the user's "
             "records."
             "|fr|N° assemblage final- Numéro qui identifie l'assemblage final de l'appareil de terrain, pour la "
             "documentation de l'utilisateur."
             "|de|Endmontagenummer- Nummer der Endmontage des Feldgeräts, für die Unterlagen des Anwenders."
             "|kt|saisyuu kumitate banngou- fiirudo kiki no saisyuu kumitate wo sikibetu suru banngou. yuuzaa no "
             "kiroku you.",
     .display = "6u", .edit = "6u"},
    {.name = "xmtr_specific_status_0", .type = kBitEnumerated, .size = 1, .handling = R, .classes = C(8, 9, 10),
     .label = "Status group 1|fr|Groupe d'états 1|de|Statusgruppe 1|kt|suteetasu guruupu 1",
     .help = "Status group 1- First group of the status conditions specific to this field device."
             "|fr|Groupe d'états 1- Premier groupe des états propres à cet appareil de terrain."
             "|de|Statusgruppe 1- Erste Gruppe der gerätespezifischen Statusmeldungen dieses Feldgeräts."
             "|kt|suteetasu guruupu 1- kono fiirudo kiki koyuu no suteetasu zyoukenn no daiiti guruupu."},
    {.name = "xmtr_specific_status_1", .type = kBitEnumerated, .size = 1, .handling = R, .classes = C(8, 9, 10),
     .label = "Status group 2|fr|Groupe d'états 2|de|Statusgruppe 2|kt|suteetasu guruupu 2",
     .help = "Status group 2- Second group of the status conditions specific to this field device."
             "|fr|Groupe d'états 2- Deuxième groupe des états propres à cet appareil de terrain."
             "|de|Statusgruppe 2- Zweite Gruppe der gerätespezifischen Statusmeldungen dieses Feldgeräts."
             "|kt|suteetasu guruupu 2- kono fiirudo kiki koyuu no suteetasu zyoukenn no daini guruupu."},
    {.name = "response_preambles", .type = kUnsignedInteger, .size = 1, .handling = W, .classes = C(7),
     .label = "Num resp preams|fr|Nb préamb. réponse|de|Anz. Antwort-Präambeln|kt|outou puriannburu suu",
     .help = "Num resp preams- Number of preambles the field device sends in front of every reply."
             "|fr|Nb préamb. réponse- Nombre de préambules que l'appareil de terrain envoie avant chaque réponse."
             "|de|Anz. Antwort-Präambeln- Anzahl der Präambeln, die das Feldgerät vor jeder Antwort sendet."
             "|kt|outou puriannburu suu- fiirudo kiki ga kaku outou no mae ni sousinn suru puriannburu no kazu."},
    {.name = "burst_command_number", .type = kEnumerated, .size = 1, .handling = W, .classes = C(7),
     .label = "Burst option|fr|Option rafale|de|Burst-Option|kt|baasuto opusyonn",
     .help = "Burst option- Command whose reply the field device sends again and again while burst mode is on."
             "|fr|Option rafale- Commande dont l'appareil de terrain envoie la réponse de façon répétée tant que le "
             "mode rafale est actif."
             "|de|Burst-Option- Befehl, dessen Antwort das Feldgerät bei eingeschaltetem Burst-Modus fortlaufend "
             "sendet."
             "|kt|baasuto opusyonn- baasuto moodo tyuu ni fiirudo kiki ga kurikaesi sousinn suru outou no "
             "komanndo."},
    {.name = "burst_mode_select", .type = kEnumerated, .size = 1, .handling = W, .classes = C(7),
     .label = "Burst mode|fr|Mode rafale|de|Burst-Modus|kt|baasuto moodo",
     .help = "Burst mode- Switches burst mode on or off; in burst mode the field device sends replies "
             "continuously without being asked."
             "|fr|Mode rafale- Active ou désactive le mode rafale ; dans ce mode, l'appareil de terrain envoie des "
             "réponses en continu sans être interrogé."
             "|de|Burst-Modus- Schaltet den Burst-Modus ein oder aus; im Burst-Modus sendet das Feldgerät "
             "fortlaufend Antworten, ohne abgefragt zu werden."
             "|kt|baasuto moodo- baasuto moodo no onn to ohu wo kirikaeru. baasuto moodo deha fiirudo kiki ha "
             "youkyuu nasi ni renzoku site outou wo sousinn suru."},
});

// ---- The device's own variables (44-113) ----------------------------------------------

// The measured value shows as many decimals as the device's display format selects.
std::string_view MeasuredValueFormat(const Request& request) {
  // One pattern per value of the format row, whose limits are 0 through 4. Index i gives i
  // decimals, with width 6 for none and 7 once a decimal point is needed.
  static constexpr std::string_view kByFormat[] = {"6.0f", "7.1f", "7.2f", "7.3f", "7.4f"};
  // Current gives a double, so the loop below compares it with each index exactly rather than
  // converting it to an integer first.
  const double format = request.Current("format");
  // Linear search over the five entries. For example, a format of 3 matches at i = 3 and returns
  // "7.3f", so the measured value shows three decimals.
  for (std::size_t i = 0; i < std::size(kByFormat); ++i) {
    if (format == static_cast<double>(i)) return kByFormat[i];
  }
  // Any value with no exact match, such as 2.5 or 7, gets the same whole-number pattern as format
  // 0. The measured value always has some display pattern.
  return kByFormat[0];
}

// The display range carries the unit of the linearised value: the unit list of the
// current linearisation mode, entry lin_units_edit. No mode or no entry: no unit.
std::optional<std::string_view> LinearisedUnit(const Request& request) {
  // When UnitsForLinMode yields nothing for the current linearisation_mode, both display-range
  // rows and the offline copy carry no unit at all.
  auto units = UnitsForLinMode(request.Current("linearisation_mode"));
  if (!units) return std::nullopt;
  // The unit follows lin_units_edit, not the read-only lin_units. A value chosen in the edit copy
  // shows on the range rows straight away.
  const double code = request.Current("lin_units_edit");
  // The first entry whose code equals the edit value wins. A code that belongs to another mode's
  // list but not to this mode's list yields no unit.
  for (const UnitText& unit : *units) {
    if (code == unit.code) return unit.text;
  }
  return std::nullopt;
}

// 9999 locks the device: the code can then only be read.
Handling ReadOnlyWhenLocked(const Request& request) {
  // Only exactly 9999 locks. The row's limits admit 0 through 9990 and 9999, so every other
  // accepted value leaves the code writable. The security_locking row sets no fixed handling, so
  // this rule alone decides it.
  return request.Current("security_locking") == 9999 ? R : RW;
}

// linearization_edit_mode: 1 manual entry of both coordinates, 2 semi-automatic (the
// device measures the level, the user enters the volume).
Handling WritableInManualEdit(const Request& request) {
  // Applied to xy_table_X, the level of the current table line. Only mode 1 lets the user type it.
  // Mode 2, and any other value, make it read-only, since in mode 2 the device supplies the level.
  return request.Current("linearization_edit_mode") == 1 ? RW : R;
}
// Also applied to xy_table_X, which additionally carries a fixed C(8). In mode 2 the rule returns
// C(9), the set carried by live readings such as percent_range and sensor_pressure. In every other
// mode it returns C(8), like the configuration rows.
Classes DynamicInSemiautomaticEdit(const Request& request) {
  return request.Current("linearization_edit_mode") == 2 ? C(9) : C(8);
}
Handling WritableInManualOrSemiautomaticEdit(const Request& request) {
  // Read once, so both comparisons below test the same value.
  const double mode = request.Current("linearization_edit_mode");
  // Applied to xy_table_Y, the volume. The user enters it in both mode 1 and mode 2, so either
  // keeps it writable. Any other mode value makes it read-only.
  return mode == 1 || mode == 2 ? RW : R;
}

// Seventy rows in dispatch order, placed at catalogue indices 43 through 112. The checks at the
// end pin percent_range to index 43 and __GNX__PatchRev to 113. Adding, removing or moving a row
// here shifts every later index and fails those checks. Rows with a rule field take that attribute
// from current values through the functions above.
constexpr auto kDeviceRows = std::to_array<VariableRow>({
    {.name = "percent_range", .type = kFloat, .handling = R, .classes = C(9), .unit = "%",
     .label = "PERCENT RANGE|049MESSBEREICH IN %", .display = "6.1f"},
    {.name = "output_transfer_function", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = "Xfer fnctn|fr|Fonct. transfert|de|Übertragungsfkt.|kt|denntatu kannsuu"},
    {.name = "sensor_minimum_span", .type = kFloat, .handling = R, .classes = C(8),
     .label = "Min. Span|049Min. Messspanne", .display = "6.1f"},
    {.name = "sensor_serial_number", .type = kUnsignedInteger, .size = 3, .handling = R, .classes = C(8),
     .label = kSerialNoSensorLabel, .display = "7d"},
    {.name = "format", .type = kUnsignedInteger, .size = 1, .handling = R, .classes = C(8), .label = "FORMAT",
     .limits = Range0(I(0), I(4))},
    {.name = "pressure_unit", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = kPressureUnitLabel},
    {.name = "temperature_units", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = kTemperatureUnitLabel},
    {.name = "lin_units", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8), .label = kLinUnitLabel},
    {.name = "nul_unit", .type = kEnumerated, .size = 1, .classes = C(8), .label = "NO UNIT|049KEINE EINHEIT"},
    {.name = "percent_unit", .type = kEnumerated, .size = 1, .classes = C(8), .label = "PERCENT|049PROZENT"},
    {.name = "current_unit", .type = kEnumerated, .size = 1, .classes = C(8),
     .label = "CURRENT UNIT|049STROMEINHEIT"},
    {.name = "measured_parameter", .type = kFloat, .handling = R, .classes = C(9),
     .label = "MEASURED VALUE|049MESSWERT", .display_rule = MeasuredValueFormat},
    {.name = "lower_range_value", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "SET  4 mA VALUE|049SETZE  4 mA WERT", .display = ".4f", .edit = ".4f"},
    {.name = "upper_range_value", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "SET 20 mA VALUE|049SETZE 20 mA WERT", .display = ".4f", .edit = ".4f"},
    {.name = "bias_pressure", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "SET BIAS PRESSURE|049SETZE BIASDRUCK", .display = ".4f", .edit = ".4f"},
    {.name = "pressure_damping", .type = kFloat, .handling = RW, .classes = C(0), .unit = "s",
     .label = "SET OUTPUT DAMP.|049SETZE DAEMPFUNG", .display = ".1f", .edit = ".1f"},
    {.name = "alarm_selection_code_1", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "ALARM MODE|de|ALARMVERHALTEN"},
    {.name = "pressure_unit_edit", .type = kEnumerated, .size = 1, .classes = C(8), .label = kPressureUnitLabel,
     .post_edit = "post_edit_pressure_unit_edit", .post_read = "post_read_pressure_unit_edit"},
    {.name = "diagnostic_code", .type = kUnsignedInteger, .size = 2, .handling = R, .classes = C(9, 10),
     .label = "DIAGNOSTIC CODE|049DIAGNOSECODE", .display = "4d"},
    {.name = "last_diagnostic", .type = kUnsignedInteger, .size = 2, .handling = RW, .classes = C(9, 10),
     .label = "LAST DIAGNOSTIC|049LETZTE DIAGNOSE", .display = "4d"},
    {.name = "instr_and_softw_no", .type = kUnsignedInteger, .size = 2, .handling = R, .classes = C(8),
     .label = kVersionLabel, .display = "4d", .post_read = "postread_instr_and_softw_no"},
    {.name = "sensor_pressure_min", .type = kFloat, .handling = RW, .classes = C(0, 9),
     .label = "PEAK HOLD P MIN|049SCHLEPPZEIGER P MIN", .display = ".4f"},
    {.name = "sensor_pressure_max", .type = kFloat, .handling = RW, .classes = C(0, 9),
     .label = "PEAK HOLD P MAX|049SCHLEPPZEIGER P MAX", .display = ".4f"},
    {.name = "int_count_high", .type = kUnsignedInteger, .size = 1, .handling = RW, .classes = C(0, 9),
     .label = "INT. COUNTER HIGH|049INT. ZAEHLER HOCH", .display = "3d"},
    {.name = "temperature_value", .type = kFloat, .handling = R, .classes = C(0, 9),
     .label = "SENSOR TEMPERAT.|049SENSORTEMPERATUR", .display = "6.1f"},
    {.name = "temperature_value_min", .type = kFloat, .handling = RW, .classes = C(0, 9),
     .label = "PEAK HOLD T MIN|049SCHLEPPZEIGER T MIN", .display = "6.1f"},
    {.name = "temperature_value_max", .type = kFloat, .handling = RW, .classes = C(0, 9),
     .label = "PEAK HOLD T MAX|049SCHLEPPZEIGER T MAX", .display = "6.1f"},
    {.name = "default_values", .type = kUnsignedInteger, .size = 2, .handling = RW, .classes = C(8),
     .label = "DEFAULT VALUES|049GRUNDEINSTELLUNG", .display = "4d", .edit = "4d",
     .limits = Numbered({I(0), I(0)}, {I(2), I(9999)}), .post_write = "method_actualize_default_values"},
    {.name = "linearisation_mode", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "OPERATING MODE|049BETRIEBSART", .post_edit = "post_edit_linearisation_mode"},
    {.name = "display_at_04", .type = kFloat, .handling = RW, .classes = C(8), .label = kDisplayAt04Label,
     .display = ".4f", .edit = ".4f", .unit_rule = LinearisedUnit},
    {.name = "display_at_20", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "DISPLAY AT 20 mA|049ANZEIGE BEI 20 mA", .display = ".4f", .edit = ".4f",
     .unit_rule = LinearisedUnit},
    {.name = "lin_units_edit", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = kLinUnitLabel, .post_edit = "post_edit_lin_units_edit", .post_read = "post_read_lin_units_edit"},
    {.name = "density_factor", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "DENSITY FACTOR|049DICHTEFAKTOR", .display = ".4f", .edit = ".4f"},
    {.name = "creep_flow_supppress", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "CREEP FLOW SUPPR.|049SCHLEICHMENGE", .display = ".4f", .edit = ".4f", .limits = Min(I(0))},
    {.name = "damped_pressure", .type = kFloat, .handling = R, .classes = C(9),
     .label = "UNBIASED PRESSURE|049DRUCK UNKORRIGIERT", .display = ".4f"},
    {.name = "bias_damped_pressure", .type = kFloat, .handling = R, .classes = C(9),
     .label = "BIASED PRESSURE|049DRUCK KORRIGIERT", .display = ".4f"},
    {.name = "security_locking", .type = kUnsignedInteger, .size = 2, .classes = C(8),
     .label = kSecurityLockingLabel, .display = "4d", .edit = "4d",
     .limits = Numbered({I(0), I(9990)}, {I(9999), I(9999)}), .pre_edit = "preedit_security_locking",
     .post_edit = "postedit_security_locking", .handling_rule = ReadOnlyWhenLocked},
    {.name = "output_current", .type = kFloat, .handling = R, .classes = C(9), .unit = "mA",
     .label = "CURRENT|049STROM", .display = "5.2f"},
    {.name = "switch_sim", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = kSimCurrentLabel},
    {.name = "simulation_current", .type = kFloat, .handling = RW, .classes = C(11), .label = kSimCurrentLabel,
     .display = "5.2f", .edit = "5.2f", .limits = Range0(D(3.6), D(22.5))},
    {.name = "current_low_limit", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "MIN. CURRENT 4mA|049MIN. STROM 4mA"},
    {.name = "low_sensor_cal", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "LOW SENSOR TRIM|049SENSORABGL. UNTEN", .display = ".4f", .edit = ".4f"},
    {.name = "high_sensor_cal", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "HIGH SENSOR TRIM|049SENSORABGL. OBEN", .display = ".4f", .edit = ".4f"},
    {.name = "sensor_lower_limit", .type = kFloat, .handling = R, .classes = C(8),
     .label = "LOW SENSOR LIMIT|049UNTERE SENSORGRENZE", .display = ".4f"},
    {.name = "sensor_upper_limit", .type = kFloat, .handling = R, .classes = C(8),
     .label = "HIGH SENSOR LIMIT|049OBERE SENSORGRENZE", .display = ".4f"},
    {.name = "sensor_pressure", .type = kFloat, .handling = R, .classes = C(9),
     .label = "SENSOR PRESSURE|049SENSORDRUCK", .display = ".4f"},
    {.name = "temperature_units_edit", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(0),
     .label = kTemperatureUnitLabel},
    {.name = "user_text", .type = kPackedAscii, .size = 8, .handling = RW, .classes = C(8),
     .label = "SET USER TEXT|049SETZE ANWENDERTEXT"},
    {.name = "serial_number", .type = kUnsignedInteger, .size = 3, .handling = R, .classes = C(8),
     .label = "HART SERIALNUMBER|049HART SERIENNUMMER", .display = "8d"},
    {.name = "sensor_serial_number_matrix", .type = kUnsignedInteger, .size = 4, .handling = R, .classes = C(8),
     .label = kSerialNoSensorLabel, .display = "10u"},
    {.name = "process_connection_p", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "PROCESS CONN. P+|049PROZESSANSCHL. P+"},
    {.name = "process_connection_m", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "PROCESS CONN. P-|049PROZESSANSCHL. P-"},
    {.name = "gasket", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "GASKET|049DICHTUNG"},
    {.name = "process_diaphragma", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "PROCESS DIAPHRAM.|049PROZESSMEMBRAN"},
    {.name = "fill_liquit", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "FILL LIQUIT|049FUELLOEL"},
    {.name = "variable_array_index", .type = kIndex, .size = 1, .classes = C(12), .label = "",
     .indexed_array = "variable_array_val"},
    {.name = "format_table_index", .type = kIndex, .size = 1, .classes = C(12), .label = "",
     .indexed_array = "format_table"},
    {.name = "linearization_edit_mode", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "LINEARIZATION|049LINEARISIERUNG"},
    {.name = "xy_table_index", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "LINE NO.|049ZEILEN-NR.", .post_edit = "post_edit_37"},
    {.name = "xy_table_X", .type = kFloat, .classes = C(8), .label = "INPUT LEVEL|049EINGABE FUELLHOEHE",
     .display = "6.4f", .edit = "6.4f", .limits = Range0(I(-10000), I(10000)), .post_edit = "post_edit_38",
     .handling_rule = WritableInManualEdit, .classes_rule = DynamicInSemiautomaticEdit},
    {.name = "xy_table_Y", .type = kFloat, .classes = C(8), .label = "INPUT VOLUME|049EINGABE VOLUMEN",
     .display = "6.4f", .edit = "6.4f", .limits = Range0(I(-10000), I(10000)), .post_edit = "post_edit_39",
     .handling_rule = WritableInManualOrSemiautomaticEdit},
    {.name = "totalizer_value", .type = kFloat, .handling = R, .classes = C(9), .label = "COUNTER|049ZAEHLER",
     .display = "7.0f"},
    {.name = "tot_display_select", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "DISPLAY SELECTOR|049ANZEIGEAUSWAHL"},
    {.name = "totalizer_mode", .type = kEnumerated, .size = 1, .handling = RW, .classes = C(8),
     .label = "TOTALIZER OP.MODE|049ZAEHLER BETR.ART"},
    {.name = "tot_conversion_fact", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "CONVERSION FACTOR|049UMRECHNUNGSFAKTOR", .display = ".8f", .edit = ".8f", .limits = Min(I(0))},
    {.name = "totalizer_unit", .type = kEnumerated, .size = 1, .handling = R, .classes = C(8),
     .label = kCounterUnitLabel},
    {.name = "totalizer_unit_edit", .type = kEnumerated, .size = 1, .classes = C(8), .label = kCounterUnitLabel},
    {.name = "max_alarm_current", .type = kFloat, .handling = RW, .classes = C(11),
     .label = "MAX. ALARMCURRENT|049MAX. ALARMSTROM", .display = "5.2f", .edit = "5.2f",
     .limits = Range0(I(21), D(22.5))},
    {.name = "zero_correction", .type = kFloat, .handling = RW, .classes = C(8),
     .label = "ZERO CORRECTION|049NULLPUNKTKORREKTUR", .display = ".4f", .edit = ".4f"},
    {.name = "zero_correction_value", .type = kFloat, .handling = R, .classes = C(8),
     .label = "ZERO CORR. VALUE|049NULLPKT.KORR.WERT", .display = ".4f", .edit = ".4f"},
});

// ---- Host-only variables before the linearisation table (114-118) ---------------------

// Once the device has reported its version, the version choice is no longer the user's.
Handling ReadOnlyOnceVersionKnown(const Request& request) {
  // Any version value above zero makes the host-side choice read-only. While instr_and_softw_no
  // still reads 0, the user may pick the version.
  return request.Current("instr_and_softw_no") > 0 ? R : RW;
}

// Five host-only rows at catalogue indices 113 through 117, all carrying C(12). Only the version
// choice has a rule. The two backup rows reuse the size and format of security_locking and
// display_at_04.
constexpr auto kHostRows = std::to_array<VariableRow>({
    {.name = "__GNX__PatchRev", .type = kEnumerated, .size = 1, .handling = R, .classes = C(12),
     .label = "Patch Rev."},
    {.name = "sync_units_edit", .type = kUnsignedInteger, .size = 2, .classes = C(12)},
    {.name = "instr_and_softw_no_ENUM", .type = kEnumerated, .size = 2, .classes = C(12), .label = kVersionLabel,
     .handling_rule = ReadOnlyOnceVersionKnown},
    {.name = "security_locking_BACKUP", .type = kUnsignedInteger, .size = 2, .classes = C(12)},
    {.name = "display_at_04_BACKUP", .type = kFloat, .classes = C(12), .display = ".4f", .edit = ".4f"},
});

// ---- The linearisation table buffers (119-181): 21 points, one rule per family --------

constexpr int kPointCount = 21;

// A short text assembled at compile time.
struct PointText {
  // Thirty-two characters hold the longest text built below. "lin_table_21_status_changed" is 27
  // characters and "21 Input x|de|21 Eingabe x" is 26, so a longer prefix or label must still fit
  // here.
  std::array<char, 32> chars{};
  // The number of characters written so far, which is also the position of the next write. It
  // starts at zero, so a fresh PointText views as empty.
  std::size_t length = 0;
  constexpr PointText& operator<<(std::string_view text) {
    // Appends every character of the text in order. There is no separator, so callers supply any
    // underscores or spaces themselves.
    for (char c : text) chars[length++] = c;
    return *this;
  }
  constexpr PointText& operator<<(int number) {
    // Recursion writes the higher digits first. For 21, the inner call writes '2' and this call
    // then writes '1'. A single digit, zero included, takes no recursion. Callers pass only the
    // point numbers 1 through 21.
    if (number >= 10) *this << number / 10;
    chars[length++] = static_cast<char>('0' + number % 10);
    return *this;
  }
  // The view points into chars, so it is valid only while this PointText exists. The rows below
  // keep such views, and they remain valid because kPoints has static storage.
  constexpr std::string_view view() const { return {chars.data(), length}; }
};

struct PointTexts {
  // Six texts per point: the three row names, the edit method name shared by the point's level and
  // volume rows, and the two bilingual labels.
  PointText status_changed, level, volume, changed_method, level_label, volume_label;
};

constexpr std::array<PointTexts, kPointCount> MakePointTexts() {
  // Value-initialised, so every length starts at zero before the appends below.
  std::array<PointTexts, kPointCount> points{};
  // n counts from 1, so every text carries the 1-based point number, while the array slot is n -
  // 1.
  for (int n = 1; n <= kPointCount; ++n) {
    PointTexts& p = points[n - 1];
    // Only the labels are padded to two digits. n = 1 gives "01 Input x|de|01 Eingabe x", and n =
    // 12 gives "12 Input x|de|12 Eingabe x". The names stay unpadded, as in "lin_table_1_level".
    const std::string_view tens = n < 10 ? "0" : "";
    p.status_changed << "lin_table_" << n << "_status_changed";
    p.level << "lin_table_" << n << "_level";
    p.volume << "lin_table_" << n << "_volume";
    // One method name per point, such as "lin_table_7_changed". Both the level and the volume row
    // of that point name it as their post_edit action, so the check below needs it in methods.def.
    p.changed_method << "lin_table_" << n << "_changed";
    p.level_label << tens << n << " Input x|de|" << tens << n << " Eingabe x";
    p.volume_label << tens << n << " Input y|de|" << tens << n << " Eingabe y";
  }
  return points;
}
// Built once at compile time with static storage. The names and labels of all 63 point rows are
// views into it.
constexpr auto kPoints = MakePointTexts();

template <class Rule>
constexpr std::array<VariableRow, kPointCount> PointFamily(Rule rule) {
  std::array<VariableRow, kPointCount> rows{};
  for (int i = 0; i < kPointCount; ++i) rows[i] = rule(kPoints[i]);
  return rows;
}

// Set by the point's edit method; the download hook sends the changed points only.
constexpr auto kStatusChangedRows = PointFamily([](const PointTexts& p) {
  // These 21 rows are the only kInteger rows in the catalogue, which is why the type check expects
  // exactly 21. They carry no label, help or actions.
  return VariableRow{.name = p.status_changed.view(), .type = kInteger, .size = 1, .handling = RW,
                     .classes = C(12)};
});
constexpr auto kLevelRows = PointFamily([](const PointTexts& p) {
  // Read-only handling, yet the row names the point's post_edit action. The label comes from
  // level_label, so the host shows "01 Input x" through "21 Input x". The limits match those of
  // xy_table_X.
  return VariableRow{.name = p.level.view(), .type = kFloat, .handling = R, .classes = C(12),
                     .label = p.level_label.view(), .display = "6.4f", .edit = "6.4f",
                     .limits = Range0(I(-10000), I(10000)), .post_edit = p.changed_method.view()};
});
constexpr auto kVolumeRows = PointFamily([](const PointTexts& p) {
  // Same shape as the level rows, but with the volume name and the "Input y" label. The post_edit
  // method name is the same one the level row of that point uses.
  return VariableRow{.name = p.volume.view(), .type = kFloat, .handling = R, .classes = C(12),
                     .label = p.volume_label.view(), .display = "6.4f", .edit = "6.4f",
                     .limits = Range0(I(-10000), I(10000)), .post_edit = p.changed_method.view()};
});

// ---- Diagnosis and offline copies, and the host-control variables (182-189) -----------

constexpr auto kTailRows = std::to_array<VariableRow>({
    {.name = "__GNX__abort_process", .type = kEnumerated, .size = 1, .classes = C(12), .label = "abort"},
    {.name = "instr_and_softw_no_DIAGNOSTIC", .type = kUnsignedInteger, .size = 2, .handling = RW,
     .classes = C(8), .label = kVersionLabel, .display = "4d"},
    {.name = "security_locking_DIAGNOSTIC", .type = kUnsignedInteger, .size = 2, .handling = RW, .classes = C(8),
     .label = kSecurityLockingLabel, .display = "4d", .edit = "4d",
     .limits = Numbered({I(0), I(9990)}, {I(9999), I(9999)})},
    {.name = "display_at_04_OFFLINE", .type = kFloat, .handling = RW, .classes = C(8), .label = kDisplayAt04Label,
     .display = ".4f", .edit = ".4f", .pre_edit = "pre_edit_display_at_04_OFFLINE",
     .post_edit = "post_edit_display_at_04_OFFLINE", .unit_rule = LinearisedUnit},
    {.name = "__GNX__DynAvailTime", .type = kEnumerated, .size = 1, .classes = C(12),
     .label = "Dynamic Parameter Refresh|de|Aktualisierung dynamischer Parameter",
     .help = "timer interval for refresh of dynamic parameters"
             "|de|Zeitintervall für die Aktualisierung dynamischer Parameter"},
    {.name = "__GNX__StaticAvailTime", .type = kEnumerated, .size = 2, .classes = C(12),
     .label = "Static Parameter Refresh|de|Aktualisierung statischer Parameter",
     .help = "timer interval for refresh of static parameters"
             "|de|Zeitintervall für die Aktualisierung statischer Parameter"},
    {.name = "__GNX__RefreshOnConnect", .type = kEnumerated, .size = 1, .classes = C(12),
     .label = "Refresh on Connect|de|Aktualisierung beim Verbinden",
     .help = "Sets the behavior for the connect.\r\n"
             "If refresh is switched off, data that was loaded from the device in a previous session is not "
             "loaded from the device again. Update of the data is then dependend only from the refresh "
             "intervalls.\r\n"
             "If refresh is switched on, all data will be loaded from the device."
             "|de|Legt das Verhalten beim Verbindungsaufbau fest.\r\n"
             "Ist die Aktualisierung ausgeschaltet, werden Daten, die in einer früheren Sitzung aus dem Gerät "
             "geladen wurden, nicht erneut aus dem Gerät geladen. Die Daten werden dann nur gemäß den "
             "Aktualisierungsintervallen aktualisiert.\r\n"
             "Ist die Aktualisierung eingeschaltet, werden alle Daten aus dem Gerät geladen."},
    {.name = "__GNX__InterfaceVersion", .type = kEnumerated, .size = 1, .classes = C(12),
     .label = "Interface Version"},
});

// clang-format on

// ---- The catalogue --------------------------------------------------------------------

template <std::size_t N>
constexpr std::array<VariableRow, N> InUniversalOrder(std::array<VariableRow, N> rows) {
  // The array is taken by value, so kUniversalRows itself is left unchanged. Only its copy in the
  // catalogue is marked, and these 43 are the only rows given CallOrder::kUniversal here.
  for (VariableRow& row : rows) row.order = CallOrder::kUniversal;
  return rows;
}

template <std::size_t... N>
constexpr auto Concat(const std::array<VariableRow, N>&... parts) {
  // The size is the sum of the parts: 43 + 70 + 5 + 21 + 21 + 21 + 8 = 189.
  std::array<VariableRow, (N + ...)> all{};
  // The offset where the next part starts. The comma fold runs left to right, copying each part
  // and then advancing by its size, so the parts land at 0, 43, 113, 118, 139, 160 and 181.
  std::size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(i)), i += N), ...);
  return all;
}

// The argument order here is the catalogue order: universal, device, host, status_changed, level,
// volume, tail. The boundary checks below depend on it.
constexpr auto kCatalogue = Concat(InUniversalOrder(kUniversalRows), kDeviceRows, kHostRows, kStatusChangedRows,
                                   kLevelRows, kVolumeRows, kTailRows);

// ---- What the catalogue must hold -----------------------------------------------------

template <class Pred>
constexpr std::size_t Count(Pred pred) {
  // Counts the rows of the whole catalogue that satisfy pred. The checks below use it to pin
  // totals that a wrong row edit would change.
  return static_cast<std::size_t>(std::count_if(kCatalogue.begin(), kCatalogue.end(), pred));
}
constexpr std::size_t CountType(std::int32_t type) {
  // Compares the raw type value, so every row falls into exactly one of the counts checked below.
  return Count([type](const VariableRow& row) { return row.type == type; });
}
constexpr bool NamesUnique() {
  // Compares every pair of rows once, 189 × 188 / 2 = 17766 comparisons, during compilation.
  // string_view equality compares characters, so two equal names built in different ways still
  // clash.
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    for (std::size_t j = i + 1; j < kCatalogue.size(); ++j) {
      if (kCatalogue[i].name == kCatalogue[j].name) return false;
    }
  }
  return true;
}

// Every action names a method of the device.
constexpr std::string_view kMethodNames[] = {
#define GNX_METHOD(name) #name,
#include "module/methods/methods.def"
};
constexpr bool IsMethod(std::string_view name) {
  // An empty name means the row has no such action, so it passes. A non-empty name must appear
  // among the names GNX_METHOD generates from methods.def.
  return name.empty() || std::find(std::begin(kMethodNames), std::end(kMethodNames), name) != std::end(kMethodNames);
}
constexpr bool ActionsNameMethods() {
  for (const VariableRow& row : kCatalogue) {
    // Checks the four actions held as names. The handling, classes, unit and display rules are
    // functions, so they need no lookup.
    if (!IsMethod(row.pre_edit) || !IsMethod(row.post_edit) || !IsMethod(row.post_read) || !IsMethod(row.post_write)) {
      return false;
    }
  }
  return true;
}

// kVariableCount comes from the header, so the catalogue must hold exactly that many rows.
static_assert(kCatalogue.size() == kVariableCount);
// Section sizes. With the three 21-row point families they add up to 189.
static_assert(kUniversalRows.size() == 43 && kDeviceRows.size() == 70 && kHostRows.size() == 5 &&
              kTailRows.size() == 8);
// First and last names of each section, which catch a moved row or a changed argument order in the
// concatenation. For example, 159 is 139 + 20 and 180 is 160 + 20.
static_assert(kCatalogue[0].name == "xmtr_specific_status_2" && kCatalogue[42].name == "burst_mode_select" &&
              kCatalogue[43].name == "percent_range" && kCatalogue[113].name == "__GNX__PatchRev" &&
              kCatalogue[118].name == "lin_table_1_status_changed" && kCatalogue[159].name == "lin_table_21_level" &&
              kCatalogue[180].name == "lin_table_21_volume" && kCatalogue[188].name == "__GNX__InterfaceVersion");
// Checks the padded label of point 1, the label of point 21 and the link from the last volume row
// to its method.
static_assert(kCatalogue[139].label == "01 Input x|de|01 Eingabe x" &&
              kCatalogue[180].label == "21 Input y|de|21 Eingabe y" &&
              kCatalogue[180].post_edit == "lin_table_21_changed");
// No two of the 189 rows share a name.
static_assert(NamesUnique());
// The eight counts add up to 189 (76 + 21 + 23 + 56 + 6 + 2 + 4 + 1), so every row has one of
// these types.
static_assert(CountType(kFloat) == 76 && CountType(kInteger) == 21 && CountType(kUnsignedInteger) == 23 &&
              CountType(kEnumerated) == 56 && CountType(kBitEnumerated) == 6 && CountType(kIndex) == 2 &&
              CountType(kPackedAscii) == 4 && CountType(kDate) == 1);
// The two empty labels belong to the two kIndex rows. Rows with no label at all count in neither
// total.
static_assert(Count([](const VariableRow& r) { return r.label && !r.label->empty(); }) == 145 &&
              Count([](const VariableRow& r) { return r.label && r.label->empty(); }) == 2);
// Help texts are counted separately from labels. Adding or dropping one on any row changes this
// total.
static_assert(Count([](const VariableRow& r) { return r.help.has_value(); }) == 30);
// Counts rows that either set a handling other than kDefault or compute it by a rule. A row that
// adds a rule must keep this total in step.
static_assert(Count([](const VariableRow& r) { return r.handling != Handling::kDefault || r.handling_rule; }) == 152);
// Fifty-two rows have at least one action. Forty-two are the level and volume rows, nine are
// device rows, and one is display_at_04_OFFLINE.
static_assert(Count([](const VariableRow& r) {
                return !r.pre_edit.empty() || !r.post_edit.empty() || !r.post_read.empty() || !r.post_write.empty();
              }) == 52);
// Every non-empty action name in the catalogue must be listed in methods.def.
static_assert(ActionsNameMethods());

}  // namespace

// The span covers a namespace-scope constant array, and its string views refer to literals or to
// kPoints. Everything it exposes stays valid for the whole run.
std::span<const VariableRow> Catalogue() { return kCatalogue; }

}  // namespace gnx::module::variables
