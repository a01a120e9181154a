// Start-up and shutdown of the program: the command line, the port, the output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screen.h"
#include "pc/console.h"
#include "pc/dos_services.h"
#include "run_harness.h"

namespace {

using qx_test::kAddress378;
using qx_test::Outcome;
using qx_test::read_file;
using qx_test::run;
using qx_test::temp_path;

// The program writes code page 866 while the literals here are UTF-8, so screen bytes pass through
// this before they are compared.
std::string utf8(const std::string& cp866) {
  return app::cp866_to_utf8(cp866);
}

// The screen must equal this text byte for byte once converted, so spacing and blank lines count,
// and nothing may be printed before or after it.
const char kUsage[] =
    "Прием и отображение информации, передаваемой  трубкой\n"
    "  или приставкой в 'QX'-шку последовательным кодом.\n"
    "  Подайте пожалуйста сигнал TXD (конт. 6 раз'ема трубки\n"
    "  или приставки) на контакт 13 вашего порта LPT! \n\n"
    "Формат командной строки - \n"
    "  qx_read.exe fileName\n"
    "   где\n"
    "     fileName - название выходного текстового файла\n"
    "\n"
    "СПЕЦСИМВОЛЫ:\n"
    "  ♣     кнопка включения/выключения подсветки\n"
    "  ☺     кнопка включения/выключения динамика\n"
    "  ▲     трубка снята\n"
    "  ▼     трубка положена\n"
    "  A,B   'НЕОПОЗНАННЫЕ' символы (они не соответствуют ни одной кнопке)\n";

// Asking for usage counts as success: the status is 0, unlike 1 for no port, 3 for a file error
// and 4 for no memory.
TEST(Driver, UsageScreenForAnythingButOneNonEmptyName) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a.txt", "b.txt"}, {""}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.size());
    lines::EventListSource line = lines::LineBuilder().idle(1000).build();
    const Outcome outcome = run(&line, args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(utf8(outcome.screen), kUsage);
    // The usage screen's special characters are the bytes 5, 1, 30 and 31 themselves.
    EXPECT_NE(outcome.screen.find("\n  \x05     "), std::string::npos);
    // These names are relative, so a leftover a.txt or b.txt in the working directory would also
    // fail the check.
    for (const std::string& arg : args) {
      bool exists = true;
      read_file(arg, exists);
      EXPECT_FALSE(exists && !arg.empty()) << arg;
    }
  }
}

TEST(Driver, NoPrinterPortStopsBeforeTheFileIsCreated) {
  lines::EventListSource line = lines::LineBuilder().idle(1000).build();
  const std::string path = temp_path("never.txt");
  // A file left by an earlier process with the same id would look like one the program had
  // created.
  std::remove(path.c_str());
  pc::PcConfig config;
  config.printer_ports = 0;
  const Outcome outcome = run(&line, {path}, {}, config);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(utf8(outcome.screen), "На вашей машине нету принтерных портов LPT!\n");
  // Starts as true so that the check below passes only if read_file has really found nothing.
  bool exists = true;
  read_file(path, exists);
  EXPECT_FALSE(exists);
}

// The screen is compared whole, which fixes the order: the port address first, then the error,
// then nothing more. Both cases end with status 3, but only a name that reached the host leaves a
// file_error.
TEST(Driver, AddressIsShownBeforeTheFileCannotBeCreated) {
  struct Case {
    const char* name;
    std::string path;
    const char* file_error;  // as the DOS services keep it
  };
  const Case cases[] = {
      {"a missing folder", "/nonexistent-folder/out.txt",
       "cannot create: No such file or directory"},
      // Longer than the 127 characters the name area holds: refused whole, never cut short,
      // and never asked for.
      {"a name too long to hold", temp_path(std::string(200, 'n')), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines::EventListSource line = lines::LineBuilder().idle(1000).build();
    const Outcome outcome = run(&line, {c.path});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(utf8(outcome.screen), utf8(kAddress378) + "Ошибка открытия файла " + c.path + "\n");
    EXPECT_EQ(outcome.file_error, c.file_error);
    bool exists = true;
    read_file(c.path, exists);
    EXPECT_FALSE(exists);
    // Had the long name been cut to fit, the file would be found under its first 127 characters.
    // For the short path substr returns the whole name, so this repeats the check above.
    read_file(c.path.substr(0, 127), exists);
    EXPECT_FALSE(exists);
  }
}

// On Linux /dev/full opens normally and refuses every write with "no space left". The "3" before
// the message shows that the key was received and displayed before the failure came to light.
TEST(Driver, FileThatCannotBeWrittenIsReportedAndFails) {
  lines::EventListSource line = qx_test::keys_line("3").build();
  const Outcome outcome = run(&line, {"/dev/full"});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(utf8(outcome.screen), utf8(kAddress378) + "3Ошибка записи файла /dev/full\n");
  EXPECT_EQ(outcome.file_error, "cannot write: No space left on device");
}

// The counterpart of the failure tests: file_error stays empty when creating, writing and closing
// all succeed.
TEST(Driver, AFileWrittenAndClosedLeavesNoError) {
  lines::EventListSource line = qx_test::keys_line("3").build();
  const std::string path = temp_path("out.txt");
  const Outcome outcome = run(&line, {path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.file_error, "");
}

TEST(Driver, TheFileIsOpenedByItsHostsNameAndTheScreenShowsTheProgramsName) {
  // The program's name in code page 866 ("Отчёт"); the host's in UTF-8.
  const std::string folder = temp_path("missing");
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    const std::string program_name =
        (exists ? temp_path("") : folder + "/") + "\x8e\xe2\xe7\xf1\xe2";
    const std::string host_name = app::cp866_name_to_utf8(program_name);
    std::remove(host_name.c_str());
    lines::EventListSource line = qx_test::keys_line("3").build();
    // Built by hand because run_program makes its own DosServices, leaving no chance to set the
    // name conversion before the program starts.
    app::Run run({{}, &line, {}});
    pc::CaptureConsole console;
    pc::DosServices dos_services(console);
    dos_services.name_files_by(app::cp866_name_to_utf8);
    const int status = run.program(dos_services, {program_name});
    bool found = false;
    const std::string text = read_file(host_name, found);
    if (exists) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(found);
      EXPECT_EQ(text, "3");
    } else {
      EXPECT_EQ(status, 3);
      // The screen is converted once here. Had the program printed the host's UTF-8 name, its
      // bytes would be converted a second time and would not match host_name.
      EXPECT_EQ(utf8(console.bytes()),
                utf8(kAddress378) + "Ошибка открытия файла " + host_name + "\n");
    }
    std::remove(host_name.c_str());
  }
}

TEST(Driver, NoMemoryForTheBufferLeavesTheFileEmpty) {
  lines::EventListSource line = qx_test::keys_line("3").build();
  app::Run run({{}, &line, {}});
  pc::CaptureConsole console;
  pc::DosServices dos_services(console);
  // One byte short of the 60 000 the text buffer takes, so the request fails by the smallest
  // margin.
  dos_services.limit_memory(59'999);
  const std::string path = temp_path("out.txt");
  EXPECT_EQ(run.program(dos_services, {path}), 4);
  EXPECT_EQ(utf8(console.bytes()), utf8(kAddress378) + "Недостаточно памяти\n");
  // Starts as false, since here the file must be found: it is created before the buffer is
  // requested. read_file also returns "" for a missing file, so the text alone would prove
  // nothing.
  bool exists = false;
  EXPECT_EQ(read_file(path, exists), "");
  EXPECT_TRUE(exists);
  // Nothing in the hardware was touched: the BIOS's timer routine is still in place.
  EXPECT_EQ(run.pc().get_vector(8).segment, 0xF000);
  // No emulated time has passed, so the program gave up before it began polling the line.
  EXPECT_EQ(run.pc().now(), 0);
}

TEST(Driver, ShownPortAddressIsTheBiosOne) {
  lines::EventListSource line = lines::LineBuilder().idle(1000).build();
  const std::string path = temp_path("out.txt");
  pc::PcConfig config;
  // Differs from the 378 in kAddress378, so a fixed address in the message would be caught; it is
  // shown in upper-case hex without a prefix.
  config.lpt1_base = 0x3BC;
  // Key 27 is ESC, ready at time 0, so reception ends at once and not a second after the line's
  // end.
  const Outcome outcome = run(&line, {path}, {{0, 27}}, config);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(utf8(outcome.screen), "\n\nАдрес вашего используемого порта LPT1 - 3BC\n");
}

}  // namespace
