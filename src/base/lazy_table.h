#pragma once
// A table of records whose storage is made only where records are written.
//
// To every reader and writer it is a std::vector of its size: size(),
// operator[], at(), iteration, resize() (kept records stay, new ones are
// empty T{} records) and assign() (every record one value). The difference is
// the cost: a table sized to thousands of records holds only an index of
// blocks until records are used. A record never written reads as the value
// the table gave it, and the first write through a non-const operator[],
// at() or iterator makes the block of BlockSize records around it. Reading
// through a const table never allocates. Blocks past a shrunk size are given
// back.
//
// Untouched records read as *blank_ below blankEnd_ and as T{} from there on
// (what assign() and forEach() wrote, and what resize() appended). Records of
// a held block past size() are always T{}, so that growing the table again
// appends empty records. The blank record is never changed once made, so
// copies of a table share it: a table that holds no block is copied without
// an allocation (the index of blocks is made at the first write).
#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

template <class T, std::size_t BlockSize = 64>
class LazyTable {
    static_assert(BlockSize > 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    LazyTable() = default;
    explicit LazyTable(size_type n) { resize(n); }
    LazyTable(size_type n, const T& value) { assign(n, value); }
    LazyTable(std::initializer_list<T> records) {
        resize(records.size());
        size_type i = 0;
        for (const T& r : records) Touch(i++) = r;
    }

    LazyTable(const LazyTable& other)
        : size_(other.size_), blankEnd_(other.blankEnd_), blank_(other.blank_), blocks_(other.blocks_.size()) {
        for (size_type b = 0; b < other.blocks_.size(); ++b)
            if (other.blocks_[b]) blocks_[b] = std::make_unique<Block>(*other.blocks_[b]);
    }
    LazyTable(LazyTable&& other) noexcept
        : size_(std::exchange(other.size_, 0)),
          blankEnd_(std::exchange(other.blankEnd_, 0)),
          blank_(std::move(other.blank_)),
          blocks_(std::move(other.blocks_)) {
        other.blocks_.clear();
    }
    // Copies into the storage this table holds where it can: a block that
    // both tables hold is copied record by record, so that bringing a table
    // back to a kept copy of itself makes no new blocks.
    LazyTable& operator=(const LazyTable& other) {
        if (this == &other) return *this;
        blank_ = other.blank_;
        blocks_.resize(other.blocks_.size());
        for (size_type b = 0; b < blocks_.size(); ++b) {
            if (!other.blocks_[b])
                blocks_[b].reset();
            else if (blocks_[b])
                *blocks_[b] = *other.blocks_[b];
            else
                blocks_[b] = std::make_unique<Block>(*other.blocks_[b]);
        }
        size_ = other.size_;
        blankEnd_ = other.blankEnd_;
        return *this;
    }
    LazyTable& operator=(LazyTable&& other) noexcept {
        if (this != &other) {
            size_ = std::exchange(other.size_, 0);
            blankEnd_ = std::exchange(other.blankEnd_, 0);
            blank_ = std::move(other.blank_);
            blocks_ = std::move(other.blocks_);
            other.blocks_.clear();
        }
        return *this;
    }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }

    const T& operator[](size_type i) const {
        CheckIndex(i);
        if (!blocks_.empty())
            if (const auto& block = blocks_[i / BlockSize]) return (*block)[i % BlockSize];
        return i < blankEnd_ ? Blank() : Empty();
    }
    T& operator[](size_type i) {
        CheckIndex(i);
        return Touch(i);
    }
    const T& at(size_type i) const {
        if (i >= size_) throw std::out_of_range("LazyTable::at");
        return (*this)[i];
    }
    T& at(size_type i) {
        if (i >= size_) throw std::out_of_range("LazyTable::at");
        return (*this)[i];
    }

    // Brings the table to n records: those below n stay, new ones are T{}.
    void resize(size_type n) {
        if (n < size_) {
            if (!blocks_.empty()) {
                const size_type tail = n % BlockSize;
                if (tail != 0 && blocks_[n / BlockSize]) {
                    Block& block = *blocks_[n / BlockSize];
                    for (size_type j = tail; j < BlockSize; ++j) block[j] = T{};
                }
                blocks_.resize(BlocksFor(n));
                blocks_.shrink_to_fit();
            }
            if (blankEnd_ > n) blankEnd_ = n;
        } else if (!blocks_.empty()) {
            blocks_.resize(BlocksFor(n));
        }
        size_ = n;
    }

    // n records, every one value; all storage is given back.
    void assign(size_type n, const T& value) {
        auto blank = std::make_shared<const T>(value);  // value may be one of this table's records
        std::vector<std::unique_ptr<Block>>().swap(blocks_);
        blank_ = std::move(blank);
        blankEnd_ = n;
        size_ = n;
    }

    void clear() { assign(0, T{}); }

    // Calls change(record) on every record, as a loop over the table would,
    // without making storage for records that are still untouched.
    template <class Change>
    void forEach(Change change) {
        if (blankEnd_ > 0 && blankEnd_ < size_) {
            // Untouched records hold two values: make the blank ones real.
            MakeIndex();
            for (size_type b = 0; b < BlocksFor(blankEnd_); ++b)
                if (!blocks_[b]) Touch(b * BlockSize);
            blankEnd_ = 0;
        }
        for (size_type b = 0; b < blocks_.size(); ++b) {
            if (!blocks_[b]) continue;
            for (size_type j = 0; j < BlockSize && b * BlockSize + j < size_; ++j) change((*blocks_[b])[j]);
        }
        // The blank record may be shared with copies of the table: the
        // changed one is a new record.
        auto blank = blankEnd_ == 0 || !blank_ ? std::make_shared<T>() : std::make_shared<T>(*blank_);
        change(*blank);
        blank_ = std::move(blank);
        blankEnd_ = size_;
    }

    // Two tables are equal when they read alike: the same size and equal
    // records, however their storage is laid out.
    friend bool operator==(const LazyTable& a, const LazyTable& b) {
        if (a.size_ != b.size_) return false;
        for (size_type i = 0; i < a.size_; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

    // Records that have storage (a multiple of BlockSize).
    size_type recordsHeld() const {
        size_type held = 0;
        for (const auto& block : blocks_)
            if (block) held += BlockSize;
        return held;
    }

    template <bool Const>
    class Iterator {
        using Table = std::conditional_t<Const, const LazyTable, LazyTable>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;

        Iterator() = default;
        Iterator(Table* table, size_type index) : table_(table), index_(index) {}
        reference operator*() const { return (*table_)[index_]; }
        pointer operator->() const { return &(*table_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_ && table_ == other.table_; }

    private:
        Table* table_ = nullptr;
        size_type index_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    using Block = std::array<T, BlockSize>;

    static size_type BlocksFor(size_type n) { return (n + BlockSize - 1) / BlockSize; }

    static const T& Empty() {
        static const T empty{};
        return empty;
    }

    const T& Blank() const { return blank_ ? *blank_ : Empty(); }

    void CheckIndex([[maybe_unused]] size_type i) const {
#if defined(_GLIBCXX_ASSERTIONS)
        // Bounds are checked wherever the standard library checks a vector's.
        if (i >= size_) std::abort();
#endif
    }

    // The index of blocks, made at the first write.
    void MakeIndex() {
        if (blocks_.empty()) blocks_.resize(BlocksFor(size_));
    }

    // The record of index i, for writing. A record whose block is made is a
    // lookup, inline (decoders write records by the thousand a second); the
    // first write to a block makes it, out of line.
    T& Touch(size_type i) {
        if (!blocks_.empty()) [[likely]]
            if (Block* block = blocks_[i / BlockSize].get()) [[likely]]
                return (*block)[i % BlockSize];
        return TouchNewBlock(i);
    }
    [[gnu::noinline]] T& TouchNewBlock(size_type i) {
        MakeIndex();
        std::unique_ptr<Block>& block = blocks_[i / BlockSize];
        if (!block) {
            block = std::make_unique<Block>();
            const size_type first = i - i % BlockSize;
            for (size_type j = 0; j < BlockSize && first + j < blankEnd_; ++j) (*block)[j] = Blank();
        }
        return (*block)[i % BlockSize];
    }

    size_type size_ = 0;
    size_type blankEnd_ = 0;
    std::shared_ptr<const T> blank_;              // none: the blank records are empty T{} records
    std::vector<std::unique_ptr<Block>> blocks_;  // empty, or one entry per BlockSize records
};
