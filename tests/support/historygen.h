// Seeded random plugin directories and histories of changes to them, for the
// history checkers (tests/deployment/test_history_checker.cpp in process,
// tests/host/test_history_kills.cpp with deployhost).
//
// A history starts from a directory and goes through steps: starts (fault-free,
// on an earlier directory, or failing at one host call), edits of default-object
// files (the file version raised, the changed properties marked with it), free
// edits of plugin descriptors, files added and files renamed. Its last step is
// one fault-free start on the final directory D, whose result must equal a clean
// start on D. Every file ever deployed stays in the directory (renamed perhaps):
// objects are never deleted when their file goes, so a removed file would leave
// objects that a clean start on D never makes. For the same reason no edit takes
// a property away: a descriptor that leaves a value out keeps the repository's.
//
// Everything is a pure function of the seed. Steps and files are plain data, so a
// shrinker can drop steps, files and properties and replay what is left; a step
// whose file was dropped does nothing.
#pragma once

#include "faultinjection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace history {

// One top-level property or bag of a descriptor's object. `xml` holds "%V" where
// the element's version attribute goes.
struct Element {
    std::string name;
    std::string xml;
    int version = 0;  // 0: no version attribute
};

enum class FileKind { Plugin, DefaultObject };

// One descriptor file, known by a key that stays when the file is renamed.
struct FileModel {
    std::string key;  // "Hist.Report1", "folder2", ...
    FileKind kind = FileKind::DefaultObject;
    std::string name;          // the file name in the directory
    bool presentAtStart = true;  // else an AddFile step brings it
    int version = 1;           // the file version: <plugin version="...">
    std::string title;         // the name of the object's bag
    std::vector<Element> elements;

    std::string Render() const;
    const Element* Find(const std::string& elementName) const;
};

enum class StepKind { Restart, StartEarlier, FailedStart, EditDefaultObject, EditPlugin, AddFile, RenameFile };

struct Step {
    StepKind kind = StepKind::Restart;
    std::string file;              // the key of the file an edit, add or rename concerns
    int back = 0;                  // StartEarlier: how many directory changes back
    int raise = 0;                 // edits: how much the file version rises
    std::vector<Element> changes;  // edits: elements replaced or added (the version is set when applied)
    std::string newName;           // RenameFile
    faultinjection::FaultRule fault;  // FailedStart, in process: the one host call struck
    // FailedStart, with deployhost: where the process is killed; a store
    // transaction point of deployhost's test hook ("after-commit:12"), or
    // else a delay after the process started.
    std::string killPoint;
    int killDelayMicros = 0;
};

// The plugin directory: file name to text.
using Directory = std::map<std::string, std::string>;

struct History {
    uint64_t seed = 0;
    std::vector<FileModel> files;
    std::vector<Step> steps;

    // The case as text that a person can follow and rebuild: the directory at the
    // start (every file written out), then each step.
    std::string Describe() const;
    std::string DescribeStep(const Step& step) const;
};

struct GeneratorOptions {
    int minSteps = 2;
    int maxSteps = 8;
    bool faults = true;  // FailedStart steps
    // What fails a start: a host call (in-process starts through the
    // fault-injecting double), or a kill of deployhost.
    bool kills = false;
};

History Generate(uint64_t seed, const GeneratorOptions& options = {});

// The directory as steps change it. Apply() takes one step that changes files
// (the others change nothing) and keeps every directory there was, for starts
// on an earlier one.
class DirectoryModel {
public:
    explicit DirectoryModel(const std::vector<FileModel>& files);

    // False for a step that changes no file (a start, or a step whose file is gone).
    bool Apply(const Step& step);
    Directory Current() const;
    // The directory `back` changes ago (the first one when there were fewer).
    Directory Earlier(int back) const;
    const std::vector<FileModel>& Files() const { return m_files; }

private:
    FileModel* Find(const std::string& key);

    std::vector<FileModel> m_files;
    std::vector<bool> m_present;
    std::vector<Directory> m_snapshots;
};

// The ProgIDs and kinds of every plugin file of a history, and the CUIDs of every
// default object, for the queries that compare two starts.
struct Vocabulary {
    std::vector<std::string> progIds;
    std::vector<std::string> kinds;
    std::vector<std::string> defaultObjectCuids;
};
Vocabulary VocabularyOf(const std::vector<FileModel>& files);

// Smaller variants of a history, simplest first: without one step, without one
// file, without one element of a file or of an edit. The shrinker keeps the
// first variant that still fails and asks again.
std::vector<History> Simplifications(const History& history);

// The smallest history found that still `shows` a difference, trying at most
// `budget` candidates: simplifications are tried in order, the first that still
// shows it is kept, and the search goes on from the same place in the new list.
History Shrink(History history, int budget, const std::function<bool(const History&)>& shows);

// A number from the environment (soak counts and seeds), or `fallback`.
uint64_t EnvNumber(const char* name, uint64_t fallback);

}  // namespace history
